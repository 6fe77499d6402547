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
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/check/child_report.h"
#include "host/process/child_process.h"
#include "host/support/outcome.h"
#include "host/support/wording.h"

namespace dorvelnix::host {

// A piece of work: this program started again with kIsolatedWorkOption and
// `arguments`, which reports a verdict for each of `rows`.
struct IsolatedWork {
    std::vector<std::string> arguments;
    std::vector<std::string> rows;
    // Its time limit where it is not the run's.
    std::chrono::milliseconds limit{0};
};

struct WorkOutcome {
    // One for each of IsolatedWork::rows, in order: Passed, Failed or
    // NotObserved as the child told it, else how the child ended (Crashed,
    // Hung, ToolFailed, Interrupted).
    std::vector<Outcome> rows;
    std::map<std::string, std::string> facts;  // what else the child told
    // The child left processes behind, which were ended: every row it gave
    // fails for that, whatever it told.
    std::uint32_t leftProcesses = 0;
    // The child crashed as it exited, its work done and told (how): every
    // row it gave fails for that.
    std::string crashAtExit;
    // A generated part that failed: the session it failed in, which its
    // reproduce line runs alone.
    std::optional<std::uint32_t> session{};
};

// What a row whose child crashed as it exited adds to its reason.
std::string crashedAtExitReason(const std::string &crash);

// What a row whose child left `count` processes behind adds to its reason;
// the whole reason of one that passed but for that.
std::string leftProcessesReason(std::uint32_t count);

// The hidden first argument of the tool started as such a child.
constexpr char kIsolatedWorkOption[] = "--isolated-work";

// What a row came to as its work told it.
Outcome outcomeOf(const conformance::Result &result, std::chrono::milliseconds took);

// What `work` came to, from what its child reported and how it ended.
WorkOutcome workOutcome(const IsolatedWork &work, const ChildReport &report, const ChildRun &child,
                        std::chrono::milliseconds limit, std::chrono::milliseconds took);

// Runs every piece of work, at most `jobs` children at once; the outcomes
// come in the order of `works`. Once the tool is interrupted, the running
// children are ended and the work not done is Interrupted.
std::vector<WorkOutcome> runIsolated(const std::vector<IsolatedWork> &works, const ChildLimits &limits,
                                     unsigned jobs);

}  // namespace dorvelnix::host
