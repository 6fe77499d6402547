// Windows: every child is this program started again for one piece of work
// (kIsolatedWorkOption), its report read from its standard output; up to
// `jobs` of them at once, each watched by a thread of its own; the time
// limit and the crash's exception code come from runChild.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "check/child_process.h"
#include "check/isolated_run.h"
#include "support/this_program.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartRetries = 2;
constexpr std::chrono::milliseconds kStartRetryPause{100};

IsolatedOutcome runOne(const std::string &program, const IsolatedWork &work,
                       std::chrono::milliseconds limit) {
    std::vector<std::string> arguments = {kIsolatedWorkOption};
    arguments.insert(arguments.end(), work.childArguments.begin(), work.childArguments.end());
    const auto started = Clock::now();
    ChildOutcome child = runChild(program, arguments, limit);
    // Starting a process can fail for a moment when the system is busy.
    for (int retry = 0; retry < kStartRetries && child.end == ChildOutcome::End::CouldNotStart; ++retry) {
        std::this_thread::sleep_for(kStartRetryPause);
        child = runChild(program, arguments, limit);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    switch (child.end) {
        case ChildOutcome::End::CouldNotStart:
            return {Ending::ToolFailed, "cannot start a child process: " + child.crash, took};
        case ChildOutcome::End::TimedOut:
            return {Ending::Hung, "did not finish within " + seconds(limit) + " (hung; killed)", took};
        case ChildOutcome::End::Crashed:
            return {Ending::Crashed, "crashed with " + child.crash, took};
        case ChildOutcome::End::Exited:
            break;
    }
    child.output.resize(std::min(child.output.size(), kLongestReport));
    if (std::optional<IsolatedOutcome> outcome = outcomeOfReport(child.output, took)) {
        return *outcome;
    }
    return {Ending::Crashed, "exited with status " + std::to_string(child.exitCode) + " before reporting",
            took};
}

}  // namespace

std::vector<IsolatedOutcome> runIsolated(const std::vector<IsolatedWork> &works,
                                         std::chrono::milliseconds limit, unsigned jobs) {
    std::vector<IsolatedOutcome> outcomes(works.size(), IsolatedOutcome{Ending::ToolFailed, "not run"});
    const std::string program = thisProgram();
    if (program.empty()) {
        for (IsolatedOutcome &outcome : outcomes) {
            outcome.why = "cannot find this program to start it again";
        }
        return outcomes;
    }
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < works.size(); i = next++) {
            outcomes[i] = runOne(program, works[i], limit);
        }
    };
    const std::size_t most = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(works.size(), 1));
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < most; ++i) {
        workers.emplace_back(worker);
    }
    worker();
    for (std::thread &thread : workers) {
        thread.join();
    }
    return outcomes;
}

unsigned processorCount() {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace dorvelnix::host
