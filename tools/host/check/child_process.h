// Runs another program (in practice this tool itself, for one piece of work)
// as a child process with a time limit, collecting what it writes on its
// standard output. Its standard input is empty and its standard error is
// discarded unless asked for. One source file per platform
// (platform/*/child_process.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::host {

struct ChildOutcome {
    enum class End {
        Exited,         // `exitCode` holds its exit status
        Crashed,        // ended by a signal or an exception: `crashCode`, `crash`
        TimedOut,       // still running at the time limit: killed
        CouldNotStart,  // `crash` says why
    };
    End end = End::CouldNotStart;
    int exitCode = 0;
    std::uint32_t crashCode = 0;  // the signal number, or the exception code
    std::string crash;   // e.g. "signal 11 (Segmentation fault)", "exception 0xC0000005 (access violation)"
    std::string output;  // the child's standard output
    std::string errors;  // its standard error, when asked for
};

// Starts `program` with `arguments` (not including the program itself) and
// waits up to `limit` for it to end.
ChildOutcome runChild(const std::string &program, const std::vector<std::string> &arguments,
                      std::chrono::milliseconds limit, bool keepErrors = false);

// In a child: a crash ends it at once, the way its parent tells a crash
// (by the signal, or the exception code), with no error report or debugger
// started first.
void endAtOnceOnCrash();

// In a child that reports to its parent on standard output: the report's
// channel. Taking it points the program's own standard output elsewhere,
// so nothing the program or a plug-in prints mixes into the report.
class ReportChannel {
public:
    static ReportChannel takeStandardOutput();
    // Sends every byte of `report`.
    void send(const std::string &report);

private:
    explicit ReportChannel(void *native) : native_(native) {}
    void *native_;  // a file descriptor on POSIX, a HANDLE on Windows
};

}  // namespace dorvelnix::host
