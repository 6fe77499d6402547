// check: the conformance scenarios against any library of this ABI, each
// plug-in given in turn (check/runner.h), reported as rows, JSON or JUnit.

#include "check/check_command.h"

#include <cstdio>
#include <fstream>
#include <new>

#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/isolated_run.h"
#include "check/runner.h"
#include "cli/report.h"
#include "scenarios/scenarios.h"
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
            std::printf("%s\n", all[index].name.c_str());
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
        std::printf("order shuffled with seed %llu (--seed %llu runs it again)\n",
                    static_cast<unsigned long long>(*plan.seed), static_cast<unsigned long long>(*plan.seed));
    }
    for (const std::string &path : check.plugins) {
        if (text) {
            std::printf("checking %s: %zu scenario runs, up to %u at a time, each in a child process\n",
                        conformance::escaped(path).c_str(), plan.runs.size(), jobs);
            std::fflush(stdout);
        }
        result.plugins.push_back(checkOne(path, check, plan, jobs));
        const PluginCheck &plugin = result.plugins.back();
        if (text) {
            std::fputs(textRows(plugin, result.repeat, check.onlyFailed).c_str(), stdout);
            if (!plugin.runs.empty()) {
                std::fputs(textSummary(plugin).c_str(), stdout);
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
        std::fputs(jsonReport(result).c_str(), stdout);
    }
    if (!check.junitPath.empty()) {
        std::ofstream junit(check.junitPath, std::ios::binary | std::ios::trunc);
        junit << junitReport(result);
        junit.close();
        if (!junit) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + check.junitPath});
        }
    }
    std::fflush(stdout);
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
