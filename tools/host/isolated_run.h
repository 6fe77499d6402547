// Runs a piece of work in a child process with a time limit, so that work
// which crashes or hangs is reported instead of taking the caller down.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dorvelnix::host {

struct IsolatedOutcome {
    bool passed;
    std::string why;  // the work's own reason, or how the child ended
};

// `work` returns an empty string for success, otherwise what went wrong.
// The child's standard output and error are discarded.
IsolatedOutcome runIsolated(const std::function<std::string()> &work, std::chrono::milliseconds limit);

}  // namespace dorvelnix::host
