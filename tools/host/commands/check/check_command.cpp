// check: the conformance scenarios against any library of this ABI, each
// plug-in given in turn (check/runner.h), reported as rows, JSON or JUnit.

#include "host/commands/check/check_command.h"

#include <memory>
#include <new>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/commands/check/check_plan.h"
#include "host/commands/check/check_report.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/isolated_run.h"
#include "host/commands/check/runner.h"
#include "host/commands/cli/report.h"
#include "host/console/console.h"
#include "host/process/interruption.h"
#include "host/process/processors.h"
#include "host/support/output_file.h"
#include "host/support/this_program.h"

namespace dorvelnix::host {
namespace {

// The options of the command line that change a verdict, where they are
// not the defaults, for the reproduce lines.
std::vector<std::string> verdictOptions(const CheckOptions &check) {
    std::vector<std::string> options;
    if (check.timeLimit != kDefaultScenarioTimeLimit) {
        std::string limit = seconds(check.timeLimit);
        options.insert(options.end(), {"--time-limit", limit.substr(0, limit.size() - 2)});
    }
    if (check.memoryLimitMib != kDefaultChildMemoryMib) {
        options.insert(options.end(), {"--memory-limit", std::to_string(check.memoryLimitMib)});
    }
    // The generated rows' ids name parts of this many sessions.
    if (check.generatedSessions != sessions::kDefaultSessions) {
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
        writeOut(check.json ? jsonList(rows, plan.selected) : textList(rows, plan.selected));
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
    // the whole run. The report takes the file's name only once it is
    // written whole.
    std::unique_ptr<OutputFile> junit;
    const std::string junitShown = conformance::escapedControls(check.junitPath);
    if (!check.junitPath.empty()) {
        std::string why;
        junit = OutputFile::create(check.junitPath, FileReaders::AsUsual, why);
        if (!junit) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + junitShown + ": " + why});
        }
    }
    catchInterruptions();
    const unsigned jobs = check.jobs != 0 ? check.jobs : processorCount();
    const bool text = !check.json;
    if (text && plan.seed) {
        const std::string seed = std::to_string(*plan.seed);
        writeOut(
            "seed " + seed + ": " +
            (plan.shuffled ? "the order of the runs and the generated sessions" : "the generated sessions") +
            " (--seed " + seed + " runs " + (plan.shuffled ? "them" : "the same sessions") + " again)\n");
    }
    for (const std::string &path : check.plugins) {
        const auto header = [&](const PluginCheck &plugin) {
            if (text) {
                writeOut("checking " + conformance::escapedControls(path) + " (device type " +
                         plugin.deviceType + "): " + std::to_string(plan.runs.size()) +
                         " scenario runs, up to " + std::to_string(jobs) +
                         " at a time, each in a child process\n");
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
                writeOut("checking " + conformance::escapedControls(path) + ": not checked\n");
            } else if (plugin.failure) {
                writeOut("checking " + conformance::escapedControls(path) + ": only what its file shows\n");
            }
            writeOut(textRows(result, plugin));
            if (!plugin.runs.empty()) {
                writeOut(textSummary(result, plugin));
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
    if (junit) {
        std::string why;
        junit->write(junitReport(result));
        if (!junit->putInPlace(why) || !junit->close(why)) {
            return report(Failure{kExitToolFailed, "cannot go on: cannot write " + junitShown + ": " + why});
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
    } catch (const std::system_error &failure) {
        return report(Failure{kExitToolFailed, std::string("cannot go on: ") + failure.what()});
    }
}

}  // namespace dorvelnix::host
