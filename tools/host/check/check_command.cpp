// check: the conformance scenarios against any library of this ABI, each
// plug-in given in turn (check/runner.h), reported as rows, JSON or JUnit.

#include "check/check_command.h"

#include <filesystem>
#include <fstream>
#include <new>

#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/isolated_run.h"
#include "check/runner.h"
#include "cli/report.h"
#include "scenarios/scenarios.h"
#include "support/console.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

int checkPlugins(const CheckOptions &check) {
    const auto &all = conformance::scenarios();
    const CheckPlan plan = planCheck(all, check.filters, check.repeat, check.seed);
    if (plan.selected.empty()) {
        return report(Failure{kExitUsage, "no scenario matches --filter (see check --list)"});
    }
    if (check.list) {
        for (const std::size_t index : plan.selected) {
            writeOut(all[index].name + "\n");
        }
        return kExitOk;
    }
    if (check.plugins.empty()) {
        return report(Failure{kExitUsage, "check needs the plug-in to check"});
    }
    if (check.inProcess) {
        if (plan.selected.size() != 1 || check.plugins.size() != 1) {
            return report(Failure{kExitUsage, "--in-process runs one scenario of one plug-in (" +
                                                  std::to_string(plan.selected.size()) +
                                                  " match): narrow it with --filter"});
        }
        return checkInProcess(check.plugins.front(), check, plan);
    }
    const unsigned jobs = check.jobs != 0 ? check.jobs : processorCount();
    CheckReport result;
    result.seed = plan.seed;
    result.repeat = plan.repeat;
    const bool text = !check.json;
    if (text && plan.seed) {
        const std::string seed = std::to_string(*plan.seed);
        writeOut("order shuffled with seed " + seed + " (--seed " + seed + " runs it again)\n");
    }
    for (const std::string &path : check.plugins) {
        if (text) {
            writeOut("checking " + conformance::escapedControls(path) + ": " +
                     std::to_string(plan.runs.size()) + " scenario runs, up to " + std::to_string(jobs) +
                     " at a time, each in a child process\n");
        }
        result.plugins.push_back(checkOne(path, check, plan, jobs));
        const PluginCheck &plugin = result.plugins.back();
        if (text) {
            writeOut(textRows(plugin, result.repeat, check.onlyFailed));
            if (!plugin.runs.empty()) {
                writeOut(textSummary(plugin));
            }
        }
        if (plugin.failure) {
            report(*plugin.failure);
            if (plugin.failure->code == kExitToolFailed) {
                break;  // the checker itself cannot go on
            }
        }
    }
    if (check.json) {
        writeOut(jsonReport(result));
    }
    if (!check.junitPath.empty()) {
        // By a wide path on Windows: any name works, whatever the code page.
        std::ofstream junit(std::filesystem::u8path(check.junitPath), std::ios::binary | std::ios::trunc);
        junit << junitReport(result);
        junit.close();
        if (!junit) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + check.junitPath});
        }
    }
    return result.exitCode();
}

}  // namespace

int checkCommand(const CheckOptions &options) {
    try {
        return checkPlugins(options);
    } catch (const std::bad_alloc &) {
        return report(Failure{kExitToolFailed, "cannot go on: out of memory"});
    }
}

}  // namespace dorvelnix::host
