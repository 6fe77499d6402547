/*
 * Runs each piece of work in a child process and turns what the child reported, and how it ended,
 * into one verdict per row. Worker threads in runIsolated draw indexes from a shared counter,
 * start the child, and pass its parsed output to workOutcome. There childEnding supplies the
 * verdict for rows the child did not settle, outcomeOf translates those it did, and a crash at
 * exit or processes left behind are then laid over both. The threads also share a stop flag, which
 * turns the remaining work into Interrupted rows once a child cannot be started.
 */
#include "host/commands/check/isolated_run.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "host/process/interruption.h"
#include "host/support/this_program.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;

// Starting a process can fail for a moment when the system is busy.
constexpr int kStartRetries = 2;
constexpr std::chrono::milliseconds kStartRetryPause{100};
// All a child may report, verdicts and notes together.
constexpr std::size_t kLongestReport = 4 * 1024 * 1024;

// Stands in for empty words, so that a failed row always has a reason to show.
constexpr char kFailedUntold[] = "failed, and did not say why";

// How the child ended, where that is the verdict of every row it did not
// judge.
Outcome childEnding(const ChildReport &report, const ChildRun &child, std::chrono::milliseconds limit,
                    std::chrono::milliseconds took) {
    // Kept on a second line so that the first names only the ending, which is what shrinking
    // compares.
    const std::string in = report.note.empty() ? "" : "\nduring: " + report.note;
    switch (child.outcome.ending) {
        case Ending::ToolFailed:
            return {Ending::ToolFailed, "cannot start a child process: " + child.outcome.why, took};
        case Ending::Interrupted:
            return {Ending::Interrupted, "check was interrupted", took};
        case Ending::Hung:
            return {Ending::Hung,
                    "did not finish within " + seconds(limit) + " of its last progress (hung; ended)" + in,
                    took};
        case Ending::Crashed:
            return {Ending::Crashed, "crashed with " + child.outcome.why + in, took};
        default:  // Exited: its report says the rest
            break;
    }
    // A failure of the tool itself comes first, so it is not blamed on the plug-in, as the endings
    // below would be.
    if (report.toolFailure) {
        return {Ending::ToolFailed, *report.toolFailure, took};
    }
    if (report.garbled) {
        return {Ending::Crashed, "wrote into the report of its result" + in, took};
    }
    // Reached by any exit status, 0 included: leaving without a verdict for the row counts as a
    // crash.
    return {Ending::Crashed,
            "exited with status " + std::to_string(child.exitCode) + " before reporting" + in, took};
}

}  // namespace

Outcome outcomeOf(const conformance::Result &result, std::chrono::milliseconds took) {
    switch (result.kind()) {
        case conformance::Result::Kind::Passed:
            return {Ending::Passed, {}, took};
        case conformance::Result::Kind::Finding:
            return {Ending::Failed, result.words().empty() ? kFailedUntold : result.words(), took};
        case conformance::Result::Kind::NotObserved:
            break;
    }
    return {Ending::NotObserved, result.words(), took};
}

std::string crashedAtExitReason(const std::string &crash) {
    return "its work done, the child crashed with " + crash +
           " as it exited: something the plug-in left behind (an exit handler, a thread-local "
           "destructor) ran once the plug-in was gone";
}

std::string leftProcessesReason(std::uint32_t count) {
    return "it left " + (count == 1 ? std::string("a process") : std::to_string(count) + " processes") +
           " behind once done (running, or ended and never waited for), which check ended: a plug-in "
           "starts no process";
}

// The order of the steps matters: the child's ending first, the told verdict over it, then the
// crash at exit, then the processes left behind. A row told as passed, with both of the last two,
// ends as Crashed and carries both reasons on separate lines.
WorkOutcome workOutcome(const IsolatedWork &work, const ChildReport &report, const ChildRun &child,
                        std::chrono::milliseconds limit, std::chrono::milliseconds took) {
    WorkOutcome outcome;
    outcome.facts = report.facts;
    outcome.leftProcesses = child.leftProcesses;
    // A child that crashed once it had told all as it exited: something the
    // plug-in left behind ran once the plug-in was gone. What it told
    // stands, and every row fails for the crash.
    const bool crashedAtExit = report.done && !report.garbled && child.outcome.ending == Ending::Crashed;
    // When the child hung, or crashed before it was done, even the rows it had already told take
    // its ending as their verdict.
    const bool trusted = !report.garbled && (child.outcome.ending == Ending::Exited || crashedAtExit);
    if (crashedAtExit) {
        outcome.crashAtExit = child.outcome.why;
    }
    for (const std::string &row : work.rows) {
        Outcome verdict = childEnding(report, child, limit, took);
        if (trusted) {
            // There is no break, so if a row was told twice the last verdict counts; a row not
            // told keeps the child's ending.
            for (const ChildRow &told : report.rows) {
                if (told.id == row) {
                    verdict = outcomeOf(told.result, took);
                }
            }
        }
        if (crashedAtExit && verdict.ending != Ending::ToolFailed) {
            verdict.why += (verdict.why.empty() ? "" : "\n") + crashedAtExitReason(child.outcome.why);
            verdict.ending = Ending::Crashed;
        }
        if (child.leftProcesses != 0 && verdict.ending != Ending::ToolFailed) {
            verdict.why += (verdict.why.empty() ? "" : "\n") + leftProcessesReason(child.leftProcesses);
            // Only a row that passed or was not observed turns into Failed; one that crashed, hung
            // or failed keeps its ending and just gains the reason.
            const bool judged = !verdict.passed() && verdict.ending != Ending::NotObserved;
            verdict.ending = judged ? verdict.ending : Ending::Failed;
        }
        outcome.rows.push_back(std::move(verdict));
    }
    return outcome;
}

std::vector<WorkOutcome> runIsolated(const std::vector<IsolatedWork> &works, const ChildLimits &limits,
                                     unsigned jobs) {
    // Sized before any thread starts, so each worker fills its own element and the order of the
    // works holds whichever child finishes first.
    std::vector<WorkOutcome> outcomes(works.size());
    const std::string program = thisProgram();
    std::atomic<bool> stopped{false};
    const auto notRun = [&](std::size_t i, Ending ending, const std::string &why) {
        // Every row gets the same verdict, so a piece of work that never ran still has one outcome
        // per row.
        outcomes[i].rows.assign(works[i].rows.size(), Outcome{ending, why});
    };
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < works.size(); i = next++) {
            // Tested per piece of work rather than once up front, so that each row says why it did
            // not run.
            if (program.empty()) {
                notRun(i, Ending::ToolFailed, "cannot find this program to start it again");
                continue;
            }
            if (stopped || interruptingSignal() != 0) {
                notRun(i, Ending::Interrupted, "check was interrupted");
                continue;
            }
            std::vector<std::string> arguments = {kIsolatedWorkOption};
            arguments.insert(arguments.end(), works[i].arguments.begin(), works[i].arguments.end());
            ChildLimits own = limits;
            // A limit of zero means the work sets none and takes the run's.
            own.time = works[i].limit.count() > 0 ? works[i].limit : limits.time;
            const auto started = Clock::now();
            ChildRun child = runChild(program, arguments, own);
            // Only a failed start is tried again, at most three starts in all; a crash or a hang
            // is a result and stands. The time taken includes the pauses.
            for (int retry = 0; retry < kStartRetries && child.outcome.ending == Ending::ToolFailed;
                 ++retry) {
                std::this_thread::sleep_for(kStartRetryPause);
                child = runChild(program, arguments, own);
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // The min lets resize only shorten: a shorter output would otherwise be padded with
            // zero bytes before it is parsed.
            child.output.resize(std::min(child.output.size(), kLongestReport));
            outcomes[i] = workOutcome(works[i], readChildReport(child.output), child, own.time, took);
            // Without a child nothing else can run.
            stopped = stopped || child.outcome.ending == Ending::ToolFailed;
        }
    };
    // At least one worker even for 0 jobs or no works, and never more than there are works.
    const std::size_t most = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(works.size(), 1));
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < most; ++i) {
        workers.emplace_back(worker);
    }
    // The calling thread is the first worker, hence the loop above starts at 1; with one job no
    // thread is created.
    worker();
    // The workers hold references to locals of this function, so all must end before it returns.
    for (std::thread &thread : workers) {
        thread.join();
    }
    return outcomes;
}

}  // namespace dorvelnix::host
