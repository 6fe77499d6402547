// Runs pieces of work each in a child process of its own with a time limit,
// several at once, so that work which crashes or hangs is reported instead
// of taking the caller down. One backend file per platform implements it
// (platform/*/isolated_run.cpp); what a child reports is the same
// everywhere (check/isolated_run.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wording.h"

namespace dorvelnix::host {

enum class Ending {
    Passed,
    Failed,      // the work said what went wrong
    Crashed,     // the child died of a signal or exited without reporting
    Hung,        // the time limit passed; the child was killed
    ToolFailed,  // the checker itself could not go on (no child, no memory, ...)
};

struct IsolatedOutcome {
    Ending ending;
    std::string why;  // the work's own reason, or how the child ended
    std::chrono::milliseconds took{0};

    bool passed() const { return ending == Ending::Passed; }
};

// A piece of work. `run` returns an empty string for success, otherwise what
// went wrong; an exception it throws is the checker's own failure
// (Ending::ToolFailed). Where a child cannot be a copy of this process
// (Windows), the child is this program started again with
// kIsolatedWorkOption and `childArguments`, and runs the same work from
// them (check/child_side.h).
struct IsolatedWork {
    std::function<std::string()> run;
    std::vector<std::string> childArguments;
};

// The hidden first argument of the tool started as such a child.
constexpr char kIsolatedWorkOption[] = "--isolated-work";

// What a child reports of `work` once it has run it: its ending and reason
// in one string, cut at kLongestReport bytes.
std::string runForReport(const IsolatedWork &work);

// The outcome a child's report tells, or nothing when the report is not
// one runForReport makes.
std::optional<IsolatedOutcome> outcomeOfReport(const std::string &report, std::chrono::milliseconds took);

// Runs every piece of work, at most `jobs` children at once, each with
// `limit`; the outcomes come in the order of `works`. The children's
// standard output and error are discarded, and what each reports is cut at
// kLongestReport bytes.
std::vector<IsolatedOutcome> runIsolated(const std::vector<IsolatedWork> &works,
                                         std::chrono::milliseconds limit, unsigned jobs);

constexpr std::size_t kLongestReport = 64 * 1024;

// The processors this process may run on (at least 1).
unsigned processorCount();

}  // namespace dorvelnix::host
