/*
 * Checks one plug-in against a plan and gathers an outcome for each run. Rows with no work are
 * judged from the library file alone; the others run in child processes, where rows with the same
 * work share a child. checkOne goes from the file checks through the probe to the isolated works,
 * and stops at the first step that makes the rest pointless. Results from the file and from the
 * children are then merged by walking the plan in order, so both lists must keep that order.
 * checkInProcess judges the same rows without children.
 */
#include "host/commands/check/runner.h"
#include "host/commands/check/crash_shrink.h"

#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "conformance/scenarios/scenarios.h"
#include "conformance/text/escape.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/child_side.h"
#include "host/commands/check/crash_shrink.h"
#include "host/commands/check/probe.h"
#include "host/commands/cli/report.h"
#include "host/console/console.h"
#include "host/loader/host_device.h"
#include "host/loader/library_kind.h"

namespace dorvelnix::host {
namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;

// The rows judged here from the file, each once for every repetition.
std::vector<RowRun> judgeFromFile(const std::string &path, const conformance::LibraryExports &read,
                                  const CheckPlan &plan) {
    // The file gives the same answer each time, so a row's scenario is run once and its outcome
    // copied to every repetition. The runs come out in plan order, which runsOfUncheckable and
    // collectRuns rely on when they take them one after another.
    std::map<std::size_t, Outcome> judged;
    std::vector<RowRun> runs;
    for (const PlannedRun &planned : plan.runs) {
        const CheckRow &row = plan.rows[planned.row];
        if (!row.work.empty()) {
            continue;
        }
        auto found = judged.find(planned.row);
        if (found == judged.end()) {
            // The pointer is used without a check: a row with empty work must have an id that
            // fixedScenario knows. The scenario gets an empty plug-in and the exports read, so it
            // must not need a loaded library.
            const conformance::Scenario *scenario = fixedScenario(row.id);
            conformance::Plugin none;
            conformance::ScenarioContext context{path, none, &read};
            found = judged.emplace(planned.row, outcomeOf(scenario->run(context), {})).first;
        }
        runs.push_back({planned.row, planned.repetition, found->second});
    }
    return runs;
}

// How the failure to check the plug-in at all shows as a row's outcome; none
// when it was the tool's own.
std::optional<Ending> endingOf(const Failure &failure) {
    // The default covers failures that are neither a crash nor a hang, such as a library that
    // cannot be loaded, an absent export or a null record.
    switch (failure.code) {
        case kExitToolFailed:
            return std::nullopt;
        case kExitPluginCrashed:
        case kExitPluginEnded:
            return Ending::Crashed;
        case kExitPluginHung:
            return Ending::Hung;
        default:
            return Ending::Failed;
    }
}

// A plug-in that cannot be loaded, probed or gives no record fails the first
// planned run that needs the library, with the failure's words, so that
// every summary and format counts it as failed; the rows judged from the
// file keep their place in the plan's order, the rest are not run.
std::vector<RowRun> runsOfUncheckable(const CheckPlan &plan, const std::vector<RowRun> &fromFile,
                                      const Failure &failure) {
    const std::optional<Ending> ending = endingOf(failure);
    std::vector<RowRun> runs;
    std::size_t nextFromFile = 0;
    // Starting as counted when there is no ending keeps a tool failure from being blamed on a row,
    // and keeps the empty optional from being read below.
    bool counted = !ending;
    // For a plan of library row A, file row B and library row C, the result is A with the failure
    // and B with its own outcome. C is left out, which the summary shows as one run not made.
    for (const PlannedRun &planned : plan.runs) {
        if (plan.rows[planned.row].work.empty()) {
            if (nextFromFile < fromFile.size()) {
                runs.push_back(fromFile[nextFromFile++]);
            }
        } else if (!counted) {
            runs.push_back({planned.row, planned.repetition, Outcome{*ending, failure.message}});
            counted = true;
        }
    }
    return runs;
}

}  // namespace

ChildLimits childLimits(const CheckOptions &options) {
    // The multiplication is done in 64 bits: 4096 MiB is 4294967296 bytes, one more than the
    // largest 32-bit value.
    return {options.timeLimit, std::uint64_t{options.memoryLimitMib} * kMebibyte};
}

PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs, const std::function<void(const PluginCheck &)> &probed) {
    // The planned count is set at once, so that after an early return the reports can still tell
    // how many rows were not run.
    PluginCheck result{path, {}, std::nullopt, {}, plan.runs.size()};
    if (auto missing = checkPluginFile(path)) {
        result.failure = missing;
        return result;
    }
    const conformance::LibraryExports read = conformance::readLibraryExportsFromFile(path);
    // A tool failure is told apart from an unreadable file because it says nothing about the
    // plug-in and carries a different exit code.
    if (read.problem == conformance::ReadProblem::ToolFailed) {
        result.failure = Failure{kExitToolFailed, "cannot go on: " + read.error};
        return result;
    }
    // A file the person cannot read is that plug-in's failure, as read-pin
    // says it; the plug-ins after it are checked.
    if (read.problem == conformance::ReadProblem::Unreadable) {
        result.failure =
            Failure{kExitPluginUnloadable, "cannot load plug-in " + conformance::escapedControls(path) +
                                               ": " + conformance::escapedControls(read.error)};
        return result;
    }
    if (auto kind = unloadableKind(path, read, true)) {
        // A library for another platform or width is not at fault here.
        if (!ownFamily(read.format)) {
            result.runs = judgeFromFile(path, read, plan);
        }
        result.failure = kind;
        return result;
    }
    const ChildLimits limits = childLimits(options);
    const ProbeResult probeResult = probe(path, limits);
    result.deviceType = probeResult.deviceType;
    result.returnedDeviceType = probeResult.returnedDeviceType;
    if (probeResult.failure) {
        // What the file alone shows still helps: an addDevice that is data
        // crashes when called.
        result.runs = runsOfUncheckable(plan, judgeFromFile(path, read, plan), *probeResult.failure);
        result.failure = probeResult.failure;
        return result;
    }
    // Called only once the probe has succeeded and before any row runs, so the caller sees the
    // device type while the list of runs is still empty. Early returns above never reach it.
    probed(result);
    const PlannedWorks planned = plannedWorks(plan, path, {plan.seed.value_or(0), options.timeLimit});
    std::vector<WorkOutcome> outcomes = runIsolated(planned.works, limits, jobs);
    // Has to come before collectRuns, which copies the outcomes into the result; later changes to
    // them would not reach the report.
    shrinkEndedSessions(planned.works, outcomes, limits, jobs);
    CollectedRuns collected = collectRuns(plan, planned, outcomes, judgeFromFile(path, read, plan));
    result.runs = std::move(collected.runs);
    result.failure = collected.failure;
    return result;
}

PlannedWorks plannedWorks(const CheckPlan &plan, const std::string &path, const WorkSettings &settings) {
    PlannedWorks planned;
    // Rows with equal work in the same repetition share one child, while each repetition gets its
    // own. Two rows with the same work, repeated twice, make 4 runs but only 2 works.
    std::map<std::pair<unsigned, std::vector<std::string>>, std::size_t> workOf;
    for (const PlannedRun &run : plan.runs) {
        const CheckRow &row = plan.rows[run.row];
        if (row.work.empty()) {
            // An empty entry keeps workOfRun in step with plan.runs, and tells collectRuns to take
            // this run from the file's results.
            planned.workOfRun.emplace_back();
            continue;
        }
        // The size before the push is the index the new work will get. If the key is already
        // there, emplace changes nothing and at holds the index of the earlier work.
        const auto [at, added] = workOf.emplace(std::pair{run.repetition, row.work}, planned.works.size());
        if (added) {
            planned.works.push_back(isolatedWork(plan.rows, row.work, path, settings));
        }
        planned.workOfRun.emplace_back(at->second);
    }
    return planned;
}

CollectedRuns collectRuns(const CheckPlan &plan, const PlannedWorks &planned,
                          const std::vector<WorkOutcome> &outcomes, const std::vector<RowRun> &fromFile) {
    CollectedRuns collected;
    std::size_t nextFromFile = 0;
    for (std::size_t r = 0; r < plan.runs.size(); ++r) {
        const PlannedRun &run = plan.runs[r];
        if (!planned.workOfRun[r]) {
            // Takes the next result by position alone, so fromFile must come from the same plan;
            // at throws if it is too short.
            collected.runs.push_back(fromFile.at(nextFromFile++));
            continue;
        }
        const std::size_t index = *planned.workOfRun[r];
        const IsolatedWork &work = planned.works[index];
        // A shared work holds outcomes for several rows, in the order of its own row ids. Only the
        // one with this run's id is taken; the others are picked up when their runs come round.
        for (std::size_t i = 0; i < work.rows.size(); ++i) {
            if (work.rows[i] != plan.rows[run.row].id) {
                continue;
            }
            const Outcome &outcome = outcomes[index].rows[i];
            if (outcome.ending == Ending::ToolFailed) {
                // A tool failure drops even the runs already collected, so no partial result is
                // mistaken for a judgement of the plug-in.
                return {{}, Failure{kExitToolFailed, "cannot go on: " + conformance::escaped(outcome.why)}};
            }
            // An interrupted row is left out rather than failed; the runs then number fewer than
            // planned, and the summary counts it as not run.
            if (outcome.ending != Ending::Interrupted) {
                collected.runs.push_back({run.row, run.repetition, outcome, outcomes[index].session});
            }
        }
    }
    return collected;
}

int checkInProcess(const std::string &path, CheckReport &report, const CheckPlan &plan) {
    if (auto missing = checkPluginFile(path)) {
        return host::report(*missing);
    }
    PluginCheck result{path, {}, std::nullopt, {}, plan.runs.size()};
    const WorkSettings settings{plan.seed.value_or(0), kDefaultScenarioTimeLimit};
    // Each run does its work afresh, even where checkOne would share one child among several rows.
    for (const PlannedRun &planned : plan.runs) {
        const CheckRow &row = plan.rows[planned.row];
        Outcome outcome{Ending::Passed, {}};
        if (row.work.empty()) {
            const conformance::LibraryExports read = conformance::readLibraryExportsFromFile(path);
            // With the plan cut down to this one run, judgeFromFile returns exactly one result,
            // which makes front valid.
            CheckPlan one = plan;
            one.runs = {planned};
            outcome = judgeFromFile(path, read, one).front().outcome;
        } else {
            const IsolatedWork work = isolatedWork(plan.rows, row.work, path, settings);
            std::string told;
            // The frames a child would send are collected in a string and read back with
            // readChildReport, so the outcomes still go through the child report format. The
            // ending set below stands for a child that exited by itself.
            ChildReportWriter writer([&told](const std::string &frame) { told += frame; });
            runWork(work.arguments, writer);
            ChildRun ended;
            ended.outcome.ending = Ending::Exited;
            const WorkOutcome done = workOutcome(work, readChildReport(told), ended, {}, {});
            for (std::size_t i = 0; i < work.rows.size(); ++i) {
                if (work.rows[i] == row.id) {
                    outcome = done.rows[i];
                }
            }
        }
        // Returns before the result joins the report, so rows judged earlier in this loop are not
        // printed.
        if (outcome.ending == Ending::ToolFailed) {
            return host::report(
                Failure{kExitToolFailed, "cannot go on: " + conformance::escaped(outcome.why)});
        }
        result.runs.push_back({planned.row, planned.repetition, outcome});
    }
    // Must precede the two calls below, since the rows are taken from the report's last plug-in
    // and the exit code from the report as a whole.
    report.plugins.push_back(result);
    writeOut(textRows(report, report.plugins.back()));
    return report.exitCode();
}

}  // namespace dorvelnix::host
