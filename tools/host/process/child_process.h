// Runs another program (in practice this tool itself, for one piece of work)
// as a child process with a time limit and a memory limit, collecting what
// it writes on its standard output. Its standard input is empty and its
// standard error is discarded unless asked for.
//
// The child and every process it starts are one unit: everything below a
// keeper process of their own on Linux (a subreaper, whatever the processes
// do: a session of their own, a double fork, signals ignored), a job object
// on Windows. The unit is ended when the time limit passes, when this tool
// is interrupted (the interruption of support/interruption.h, once caught),
// and as soon as the child itself has ended, so nothing the child leaves
// behind outlives it; it also ends with this tool, however it ends (SIGKILL
// included). The child's output is never
// waited for past that. One source file per platform
// (platform/*/child_process.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/support/outcome.h"

namespace dorvelnix::host {

struct ChildLimits {
    // How long the child may go without writing to its standard output, its
    // sign of progress: a child that reports as it goes is never ended for a
    // loaded machine's slowness, one that stops is ended this long after.
    std::chrono::milliseconds time;
    // Bytes of memory the child may take, 0 for no limit: RLIMIT_DATA on
    // Linux (its data segment and private writable mappings), the job's
    // process memory limit on Windows (its committed memory).
    std::uint64_t memory = 0;
};

// A child's run: how it ended and what it wrote.
struct ChildRun {
    // How it ended: Exited, with its status in `exitCode`; Crashed, of
    // `crashCode`, with `why` naming it ("signal 11 (Segmentation fault)",
    // "exception 0xC0000005 (access violation)"); Hung, silent for the time limit;
    // Interrupted; or ToolFailed, with `why` saying what could not be done
    // ("cannot create a pipe: ...", "cannot start ...", "cannot wait ...").
    // `took` is the caller's to measure.
    Outcome outcome;
    int exitCode = 0;
    std::uint32_t crashCode = 0;  // the signal number, or the exception code
    std::string output;           // the child's standard output
    std::string errors;           // its standard error, when asked for
    // Processes the child started that were still there when it ended,
    // running or ended but never waited for (and were ended with it).
    std::uint32_t leftProcesses = 0;
};

// Starts `program` with `arguments` (not including the program itself) and
// waits for it to end, within `limits`.
ChildRun runChild(const std::string &program, const std::vector<std::string> &arguments,
                  const ChildLimits &limits, bool keepErrors = false);

// Whether this platform enforces ChildLimits::memory (wine, for one, does
// not enforce a job's memory limit).
bool memoryLimitEnforced();

// One argument as this platform's shell reads it back: POSIX shell quoting
// on Linux, the C runtime's command-line rules on Windows. For commands a
// person copies, such as check's reproduce lines.
std::string shellWord(const std::string &argument);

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

// In a child: a crash ends it at once with its signal or exception code,
// with no crash report or debugger started first that could keep it alive.
void endAtOnceOnCrash();

}  // namespace dorvelnix::host
