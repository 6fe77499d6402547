// Runs another program (in practice this tool itself, for one piece of work)
// as a child process with a time limit, collecting what it writes on its
// standard output. Its standard input is empty and its standard error is
// discarded. One source file per platform (child_process_posix.cpp,
// child_process_windows.cpp).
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
};

// Starts `program` with `arguments` (not including the program itself) and
// waits up to `limit` for it to end.
ChildOutcome runChild(const std::string &program, const std::vector<std::string> &arguments,
                      std::chrono::milliseconds limit);

// The path of the running program, so it can start itself.
std::string thisProgram();

}  // namespace dorvelnix::host
