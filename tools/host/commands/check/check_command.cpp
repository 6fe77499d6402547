// check: the conformance scenarios against any library of this ABI, each
// plug-in given in turn (check/runner.h), reported as rows, JSON or JUnit.

#include "host/commands/check/check_command.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/commands/check/check_plan.h"
#include "host/commands/check/check_report.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/isolated_run.h"
#include "host/commands/check/runner.h"
#include "host/commands/cli/option_kinds.h"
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
    if (check.longRuns) {
        options.push_back("--long");
    }
    return options;
}

// The report's frame, before any run: the plan's rows and seed, what a
// reproduce line needs, and the failures --expect-fail lists.
std::optional<Failure> startReport(const CheckOptions &check, const CheckPlan &plan, CheckReport &result) {
    result.rows = plan.rows;
    result.seed = plan.seed;
    result.repeat = plan.repeat;
    result.onlyFailed = check.onlyFailed;
    result.program = thisProgram();
    result.reproduceOptions = verdictOptions(check);
    if (!check.expectFailPath.empty()) {
        return readExpectedFailures(check.expectFailPath, plan.rows, result.expected);
    }
    return std::nullopt;
}

// "cannot go on: cannot write FILE: why", for the --junit file.
Failure junitUnwritable(const CheckOptions &check, const std::string &why) {
    return Failure{kExitToolFailed, "cannot go on: cannot write " +
                                        conformance::escapedControls(check.junitPath) + ": " + why};
}

// The --junit file, opened before the run: one that cannot be written fails
// now, not after the whole run. The report takes the file's name only once
// it is written whole.
std::optional<Failure> openJunit(const CheckOptions &check, std::unique_ptr<OutputFile> &junit) {
    if (check.junitPath.empty()) {
        return std::nullopt;
    }
    std::string why;
    junit = OutputFile::create(check.junitPath, FileReaders::AsUsual, why);
    if (!junit) {
        return junitUnwritable(check, why);
    }
    return std::nullopt;
}

// The line that names the seed, before the runs.
void writeSeed(const CheckPlan &plan) {
    const std::string seed = std::to_string(*plan.seed);
    writeOut("seed " + seed + ": " +
             (plan.shuffled ? "the order of the runs and the generated sessions" : "the generated sessions") +
             " (--seed " + seed + " runs " + (plan.shuffled ? "them" : "the same sessions") + " again)\n");
}

// What a person reads of one plug-in once its runs are done.
void writePlugin(const std::string &path, const CheckReport &result, const PluginCheck &plugin) {
    if (plugin.failure && plugin.runs.empty()) {
        writeOut("checking " + conformance::escapedControls(path) + ": not checked\n");
    } else if (plugin.failure) {
        writeOut("checking " + conformance::escapedControls(path) + ": only what its file shows\n");
    }
    if (const std::optional<std::string> cause = likelyCause(result, plugin)) {
        writeOut("likely cause: " + *cause + "\n");
    }
    writeOut(textRows(result, plugin));
    if (!plugin.runs.empty()) {
        writeOut(textSummary(result, plugin));
    }
}

// Checks every plug-in in turn into `result`, telling a person of each in
// text, until the checker itself cannot go on. The exit code when this
// tool was interrupted.
std::optional<int> checkEach(const CheckOptions &check, const CheckPlan &plan, CheckReport &result) {
    const unsigned jobs = check.jobs != 0 ? check.jobs : processorCount();
    const bool text = !check.json;
    for (const std::string &path : check.plugins) {
        const auto header = [&](const PluginCheck &plugin) {
            if (text) {
                writeOut("checking " + conformance::escapedControls(path) + " (device type " +
                         plugin.deviceType + "): " + std::to_string(plan.runs.size()) +
                         " scenario runs, up to " + std::to_string(jobs) +
                         " at a time, each in a child process\n");
            }
        };
        const auto started = std::chrono::steady_clock::now();
        result.plugins.push_back(checkOne(path, check, plan, jobs, header));
        result.plugins.back().took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (const int signal = interruptingSignal(); signal != 0) {
            return report(Failure{kExitToolFailed, std::string("interrupted by ") + signalName(signal) +
                                                       ": every child process of check has been ended"});
        }
        const PluginCheck &plugin = result.plugins.back();
        if (text) {
            writePlugin(path, result, plugin);
        }
        if (plugin.failure) {
            report(*plugin.failure);
            if (plugin.failure->code == kExitToolFailed) {
                break;  // the checker itself cannot go on
            }
        }
    }
    return std::nullopt;
}

// The reports for scripts and CI systems, once every plug-in is checked.
int writeReports(const CheckOptions &check, const CheckReport &result, OutputFile *junit) {
    if (check.json) {
        writeOut(jsonReport(result));
    }
    if (junit != nullptr) {
        std::string why;
        junit->write(junitReport(result));
        if (!junit->putInPlace(why) || !junit->close(why)) {
            return report(junitUnwritable(check, why));
        }
    }
    return result.exitCode();
}

// --explain ID: the clause and every row that judges it, or one line for
// an id no clause has.
int explainClause(const CheckOptions &check) {
    const conformance::ClauseInfo *clause = conformance::findClause(*check.explain);
    if (clause == nullptr) {
        return report(Failure{kExitUsage, "no clause has the id " + inQuotes(*check.explain) +
                                              " (doc/contract.md lists them: C-EXPORT, C-TIMEOUT, ...)"});
    }
    writeOut(textExplanation(*clause, checkRows(check.generatedSessions)));
    return kExitOk;
}

int checkPlugins(const CheckOptions &check) {
    if (check.explain) {
        return explainClause(check);
    }
    const CheckPlan plan = planCheck(checkRows(check.generatedSessions, check.session, check.longRuns),
                                     check.filters, check.excludes, check.repeat, check.seed);
    if (plan.selected.empty()) {
        return report(Failure{kExitUsage, "no scenario matches --filter and --exclude (see check --list)"});
    }
    if (check.list) {
        writeOut(check.json ? jsonList(plan.rows, plan.selected) : textList(plan.rows, plan.selected));
        return kExitOk;
    }
    if (check.plugins.empty()) {
        return report(Failure{kExitUsage, "check needs the plug-in to check"});
    }
    CheckReport result;
    if (auto bad = startReport(check, plan, result)) {
        return report(*bad);
    }
    if (check.inProcess) {
        if (plan.selected.size() != 1 || check.plugins.size() != 1) {
            return report(Failure{kExitUsage, "--in-process runs one scenario of one plug-in (" +
                                                  std::to_string(plan.selected.size()) +
                                                  " match): narrow it with --filter"});
        }
        return checkInProcess(check.plugins.front(), result, plan);
    }
    std::unique_ptr<OutputFile> junit;
    if (auto bad = openJunit(check, junit)) {
        return report(*bad);
    }
    catchInterruptions();
    if (!check.json && plan.seed) {
        writeSeed(plan);
    }
    if (const std::optional<int> interrupted = checkEach(check, plan, result)) {
        return *interrupted;
    }
    return writeReports(check, result, junit.get());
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
