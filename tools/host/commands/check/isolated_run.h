// Runs pieces of work each in a child process of its own, several at once,
// within a time and a memory limit, so that work which crashes, hangs or
// runs away with memory is reported instead of taking the caller down.
//
// One design on every platform: a child is this program started afresh
// with kIsolatedWorkOption and the arguments that name its work
// (check/child_side.h), never a copy of this process. So the child loads the
// plug-in into a fresh process, as a host would, and what it ran can be run
// again from the command line alone. The platform's part is starting and
// ending the child (check/child_process.h).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/check/child_report.h"
#include "host/process/child_process.h"
#include "host/support/wording.h"

namespace dorvelnix::host {

enum class Ending {
    Passed,
    Failed,       // the work said what went wrong
    Crashed,      // the child died of a signal or exited without reporting
    Hung,         // the time limit passed; the child was ended
    ToolFailed,   // the checker itself could not go on (no child, no memory, ...)
    Interrupted,  // this tool was interrupted before the work was done
    NotObserved,  // the work cannot judge it in this program or on this platform; `why` says why
};

struct IsolatedOutcome {
    Ending ending;
    std::string why;  // the work's own reason, or how the child ended; lines
    std::chrono::milliseconds took{0};

    bool passed() const { return ending == Ending::Passed; }
};

// A piece of work: this program started again with kIsolatedWorkOption and
// `arguments`, which reports a verdict for each of `rows`.
struct IsolatedWork {
    std::vector<std::string> arguments;
    std::vector<std::string> rows;
    // Its time limit where it is not the run's.
    std::chrono::milliseconds limit{0};
};

struct WorkOutcome {
    std::vector<IsolatedOutcome> rows;         // one for each of IsolatedWork::rows, in order
    std::map<std::string, std::string> facts;  // what else the child told
    // The child left a process running, which was ended: every row it gave
    // fails for that, whatever it told.
    bool leftProcesses = false;
};

// What a row whose child left a process running adds to its reason; the
// whole reason of one that passed but for that.
constexpr char kLeftProcessesReason[] =
    "it left a process running once done, which check ended: a plug-in starts no process";

// The hidden first argument of the tool started as such a child.
constexpr char kIsolatedWorkOption[] = "--isolated-work";

// What `work` came to, from what its child reported and how it ended.
WorkOutcome workOutcome(const IsolatedWork &work, const ChildReport &report, const ChildOutcome &child,
                        std::chrono::milliseconds limit, std::chrono::milliseconds took);

// Runs every piece of work, at most `jobs` children at once; the outcomes
// come in the order of `works`. Once the tool is interrupted, the running
// children are ended and the work not done is Interrupted.
std::vector<WorkOutcome> runIsolated(const std::vector<IsolatedWork> &works, const ChildLimits &limits,
                                     unsigned jobs);

}  // namespace dorvelnix::host
