// check: the conformance scenarios against any library of this ABI, each
// plug-in given in turn (check/runner.h), reported as rows, JSON or JUnit.

#include "check/check_command.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <system_error>

#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/check_rows.h"
#include "check/isolated_run.h"
#include "check/processors.h"
#include "check/runner.h"
#include "cli/report.h"
#include "support/interruption.h"
#include "support/this_program.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

// The options of the command line that change a verdict, where they are
// not the defaults, for the reproduce lines.
std::vector<std::string> verdictOptions(const CheckOptions &check) {
    std::vector<std::string> options;
    if (check.timeLimit != kDefaultScenarioTimeLimit) {
        // take() reads --time-limit with strtod and refuses text after the number, so the last two
        // characters of what seconds() writes, its unit, are cut off before the value goes into a
        // command line.
        std::string limit = seconds(check.timeLimit);
        options.insert(options.end(), {"--time-limit", limit.substr(0, limit.size() - 2)});
    }
    if (check.memoryLimitMib != kDefaultChildMemoryMib) {
        options.insert(options.end(), {"--memory-limit", std::to_string(check.memoryLimitMib)});
    }
    // The generated rows' ids name parts of this many sessions.
    if (check.generatedSessions != generated::kDefaultSessions) {
        options.insert(options.end(), {"--sessions", std::to_string(check.generatedSessions)});
    }
    return options;
}

int checkPlugins(const CheckOptions &check) {
    const CheckPlan plan = planCheck(checkRows(check.generatedSessions), check.filters, check.excludes,
                                     check.repeat, check.seed);
    const std::vector<CheckRow> &rows = plan.rows;
    if (plan.selected.empty()) {
        return report(Failure{kExitUsage, "no scenario matches --filter and --exclude (see check --list)"});
    }
    if (check.list) {
        std::fputs((check.json ? jsonList(rows, plan.selected) : textList(rows, plan.selected)).c_str(),
                   stdout);
        return kExitOk;
    }
    if (check.plugins.empty()) {
        return report(Failure{kExitUsage, "check needs the plug-in to check"});
    }
    CheckReport result;
    result.rows = plan.rows;
    result.seed = plan.seed;
    result.repeat = plan.repeat;
    result.onlyFailed = check.onlyFailed;
    result.program = thisProgram();
    result.reproduceOptions = verdictOptions(check);
    if (!check.expectFailPath.empty()) {
        if (auto bad = readExpectedFailures(check.expectFailPath, rows, result.expected)) {
            return report(*bad);
        }
    }
    if (check.inProcess) {
        if (plan.selected.size() != 1 || check.plugins.size() != 1) {
            return report(Failure{kExitUsage, "--in-process runs one scenario of one plug-in (" +
                                                  std::to_string(plan.selected.size()) +
                                                  " match): narrow it with --filter"});
        }
        return checkInProcess(check.plugins.front(), result, plan);
    }
    // Output files first: one that cannot be written fails now, not after
    // the whole run.
    std::ofstream junit;
    if (!check.junitPath.empty()) {
        junit.open(check.junitPath, std::ios::binary | std::ios::trunc);
        if (!junit) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + check.junitPath});
        }
    }
    catchInterruptions();
    const unsigned jobs = check.jobs != 0 ? check.jobs : processorCount();
    const bool text = !check.json;
    if (text && plan.seed) {
        const auto seed = static_cast<unsigned long long>(*plan.seed);
        std::printf(
            "seed %llu: %s (--seed %llu runs %s again)\n", seed,
            plan.shuffled ? "the order of the runs and the generated sessions" : "the generated sessions",
            seed, plan.shuffled ? "them" : "the same sessions");
    }
    for (const std::string &path : check.plugins) {
        const auto header = [&](const PluginCheck &plugin) {
            if (text) {
                std::printf(
                    "checking %s (device type %s): %zu scenario runs, up to %u at a time, each in a "
                    "child process\n",
                    conformance::escaped(path).c_str(), plugin.deviceType.c_str(), plan.runs.size(), jobs);
                std::fflush(stdout);
            }
        };
        result.plugins.push_back(checkOne(path, check, plan, jobs, header));
        if (const int signal = interruptingSignal(); signal != 0) {
            return report(Failure{kExitToolFailed, std::string("interrupted by ") + signalName(signal) +
                                                       ": every child process of check has been ended"});
        }
        const PluginCheck &plugin = result.plugins.back();
        if (text) {
            if (plugin.failure && plugin.runs.empty()) {
                std::printf("checking %s: not checked\n", conformance::escaped(path).c_str());
            } else if (plugin.failure) {
                std::printf("checking %s: only what its file shows\n", conformance::escaped(path).c_str());
            }
            std::fputs(textRows(result, plugin).c_str(), stdout);
            if (!plugin.runs.empty()) {
                std::fputs(textSummary(result, plugin).c_str(), stdout);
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
    if (junit.is_open()) {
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

// Turns running out of memory and system errors, std::filesystem::filesystem_error among them,
// into kExitToolFailed with a message. Other exceptions pass through to the caller.
int checkCommand(const CheckOptions &options) {
    try {
        return checkPlugins(options);
    } catch (const std::bad_alloc &) {
        return report(Failure{kExitToolFailed, "cannot go on: out of memory"});
    } catch (const std::system_error &failure) {
        return report(Failure{kExitToolFailed, std::string("cannot go on: ") + failure.what()});
    }
}

}  // namespace dorvelnix::host
