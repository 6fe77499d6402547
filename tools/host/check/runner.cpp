/*
 * Takes one plug-in through a plan, from the cheapest test to the dearest. checkOne looks at the
 * file, then at its exports, then probes it in a child, and runs the planned scenarios only when
 * all of these went well; an earlier stop sets `failure`. Where the library cannot be used, the
 * scenarios that need only the file may still be judged. checkInProcess skips the exports and the
 * probe and runs the plan right here, without children or a time limit.
 */
#include "check/runner.h"

#include <exception>

#include "check/child_side.h"
#include "check/probe.h"
#include "cli/report.h"
#include "loader/host_device.h"
#include "loader/library_kind.h"
#include "loader/load_failure.h"
#include "plugin/plugin.h"
#include "support/console.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

// Each run makes its own Plugin. A library that does not load becomes the reason of a failed
// scenario, not an exception.
std::string runScenario(const std::string &path, const conformance::Scenario &scenario) {
    conformance::Plugin plugin(path);
    if (!plugin.loaded()) {
        return loadFailure(path, plugin);
    }
    conformance::ScenarioContext context{path, plugin};
    return scenario.run(context);
}

// The export scenario alone, here: it only reads the file.
std::vector<ScenarioRun> judgeExportsOnly(const std::string &path, const CheckPlan &plan) {
    std::vector<ScenarioRun> runs;
    const auto &all = conformance::scenarios();
    for (const PlannedRun &planned : plan.runs) {
        if (all[planned.scenario].loadsLibrary) {
            continue;
        }
        // The context needs a plug-in, so it gets one made without a path; scenarios that load the
        // library were skipped above.
        conformance::Plugin none;
        conformance::ScenarioContext context{path, none};
        std::string why;
        try {
            why = all[planned.scenario].run(context);
        } catch (const std::exception &) {
            // The checker's own failure: the caller reports the file as unloadable.
            return {};
        }
        runs.push_back({planned.scenario,
                        planned.repetition,
                        {why.empty() ? Ending::Passed : Ending::Failed, why, std::chrono::milliseconds{0}}});
    }
    return runs;
}

}  // namespace

// The path is copied but the scenario is held by reference, so it must outlive the work. checkOne
// passes elements of scenarios(), not copies.
IsolatedWork scenarioWork(const std::string &path, const conformance::Scenario &scenario) {
    return {[path, &scenario] { return runScenario(path, scenario); }, {kScenarioWork, path, scenario.name}};
}

PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs) {
    PluginCheck result{path, std::nullopt, {}};
    if (auto missing = checkPluginFile(path)) {
        result.failure = missing;
        return result;
    }
    const conformance::LibraryExports read = conformance::readLibraryExportsFromFile(path);
    // Trouble of the tool itself is told apart here, before the file's contents are judged, so
    // that it is not blamed on the plug-in.
    if (read.problem == conformance::ReadProblem::ToolFailed) {
        result.failure = Failure{kExitToolFailed, "cannot go on: " + read.error};
        return result;
    }
    if (auto kind = unloadableKind(path, read, true)) {
        // Only a file of another family gets its exports judged here; one of this build's family
        // that still cannot be loaded gets the failure alone.
        if (!ownFamily(read.format)) {
            result.runs = judgeExportsOnly(path, plan);
        }
        result.failure = kind;
        return result;
    }
    if (auto failure = probe(path, options.timeLimit)) {
        // What the file alone shows still helps: an addDevice that is data
        // crashes when called.
        result.runs = judgeExportsOnly(path, plan);
        result.failure = failure;
        return result;
    }
    const auto &all = conformance::scenarios();
    std::vector<IsolatedWork> works;
    for (const PlannedRun &planned : plan.runs) {
        works.push_back(scenarioWork(path, all[planned.scenario]));
    }
    const std::vector<IsolatedOutcome> outcomes = runIsolated(works, options.timeLimit, jobs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // One such outcome drops the runs already collected, so a plug-in is not reported on part
        // of its plan.
        if (outcomes[i].ending == Ending::ToolFailed) {
            result.runs.clear();
            result.failure =
                Failure{kExitToolFailed, "cannot go on: " + conformance::escaped(outcomes[i].why)};
            return result;
        }
        // Outcomes come in the order of `works`, which was filled in the order of plan.runs, so
        // index i means the same run in all three.
        result.runs.push_back({plan.runs[i].scenario, plan.runs[i].repetition, outcomes[i]});
    }
    return result;
}

int checkInProcess(const std::string &path, const CheckOptions &options, const CheckPlan &plan) {
    if (auto missing = checkPluginFile(path)) {
        return report(*missing);
    }
    PluginCheck result{path, std::nullopt, {}};
    for (const PlannedRun &planned : plan.runs) {
        std::string why;
        try {
            // The catch below takes C++ exceptions only; a crash in the plug-in ends this process,
            // or stops it in the debugger.
            why = runScenario(path, conformance::scenarios()[planned.scenario]);
        } catch (const std::exception &failure) {
            return report(Failure{kExitToolFailed, std::string("cannot go on: ") + failure.what()});
        }
        result.runs.push_back(
            {planned.scenario,
             planned.repetition,
             {why.empty() ? Ending::Passed : Ending::Failed, why, std::chrono::milliseconds{0}}});
    }
    writeOut(textRows(result, options.repeat, options.onlyFailed));
    return result.exitCode();
}

}  // namespace dorvelnix::host
