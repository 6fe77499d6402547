#include "host/commands/check/check_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "host/commands/check/check_rows.h"
#include "host/commands/cli/option_kinds.h"
#include "host/loader/host_device.h"

namespace dorvelnix::host {
namespace {

constexpr double kMostTimeLimitSeconds = 3600;
constexpr long kMostRepeats = 100'000;
constexpr long kMostJobs = 1024;
constexpr long kMostMemoryMib = 1024 * 1024;
constexpr long kMostSessions = 1'000'000;
// Any session the generator makes can be run alone.
constexpr long kMostSessionIndex = 2'000'000'000;

}  // namespace

CheckCommandOptions::CheckCommandOptions(CommandLine &commandLine)
    : command_(commandLine.addCommand(
          "check", "run the conformance scenarios against each PLUGIN, each scenario in a child process",
          // After "--" every argument is a plug-in, even one named like an option.
          [this](const std::vector<std::string> &arguments) {
              plugins_.insert(plugins_.end(), arguments.begin(), arguments.end());
          })) {
    command_.add_option("plugins", plugins_, "the plug-in libraries to check")->type_name("PLUGIN");
    command_.add_option("--time-limit", timeLimit_, "time limit of one scenario, up to 3600 (default 10)")
        ->type_name("SECONDS");
    command_
        .add_option("--memory-limit", memoryLimit_,
                    "memory each scenario child may use, 0 for no limit (default " +
                        std::to_string(kDefaultChildMemoryMib) + ")")
        ->type_name("MIB");
    // One value each time, so that a plug-in's path after it is no pattern.
    // The completion offers the rows' ids, those of the default run.
    const auto rowIds = [] {
        std::vector<std::string> ids;
        for (const CheckRow &row : checkRows(sessions::kDefaultSessions)) {
            ids.push_back(row.id);
        }
        return ids;
    };
    commandLine.offerValues(
        *command_
             .add_option("--filter", filters_,
                         "run the row with this id, or those whose ids hold PATTERN or match it with * and ? "
                         "(repeatable)")
             ->type_name("PATTERN")
             ->allow_extra_args(false),
        rowIds);
    commandLine.offerValues(
        *command_.add_option("--exclude", excludes_, "do not run the rows that PATTERN chooses (repeatable)")
             ->type_name("PATTERN")
             ->allow_extra_args(false),
        rowIds);
    command_
        .add_option(
            "--expect-fail", expectFail_,
            "rows known to fail: an id and the reason on each line of FILE; they do not fail the run, "
            "and a pass of one does")
        ->type_name("FILE");
    command_.add_flag("--list", list_, "print the ids and descriptions of the rows only");
    commandLine.offerValues(
        *command_
             .add_option(
                 "--explain", explain_,
                 "print the clause of the contract with this id (C-TIMEOUT) and the rows that judge it")
             ->type_name("ID"),
        [] {
            std::vector<std::string> ids;
            for (const conformance::ClauseInfo &clause : conformance::kClauses) {
                ids.push_back(clause.id);
            }
            return ids;
        });
    command_.add_flag("--only-failed", onlyFailed_, "report the failed scenarios only");
    command_.add_flag("--in-process", inProcess_,
                      "run the one scenario chosen with --filter in this process, for a debugger");
    command_.add_option("--repeat", repeat_, "run the scenarios N times, in shuffled order")->type_name("N");
    command_
        .add_option("--sessions", sessions_,
                    "generated sessions compared with the model, 0 for none (default " +
                        std::to_string(sessions::kDefaultSessions) + ")")
        ->type_name("N");
    command_
        .add_option("--session", session_,
                    "run generated session N alone (of the sessions --seed gives), as a reproduce line does")
        ->type_name("N");
    command_.add_flag(
        "--long", long_,
        "live longer on one load: more records, operations, long-wait entries and getDeviceType "
        "calls in library/long-life");
    command_.add_option("--seed", seed_, "the seed of the generated sessions and of the shuffle")
        ->type_name("N");
    command_.add_option("--jobs", jobs_, "child processes at once (default 0: one per core)")->type_name("N");
    command_.add_flag("--json", json_, "print the report as JSON");
    command_.add_option("--junit", junit_, "also write a JUnit XML report to FILE")->type_name("FILE");
}

bool CheckCommandOptions::given() const { return command_.parsed(); }

std::optional<Failure> CheckCommandOptions::take(CheckOptions &check) {
    const bool explains = command_.count("--explain") > 0;
    if (plugins_.empty() && !list_ && !explains) {
        return usage("check needs the plug-in to check");
    }
    for (const std::string &plugin : plugins_) {
        if (plugin.empty()) {
            return usage("check: an empty plug-in path ''");
        }
        check.plugins.push_back(plugin);
    }
    if (command_.count("--time-limit") > 0) {
        char *end = nullptr;
        const double seconds = std::strtod(timeLimit_.c_str(), &end);
        if (timeLimit_.empty() || *end != '\0' || !(seconds > 0) || seconds > kMostTimeLimitSeconds) {
            return usage("bad --time-limit " + inQuotes(timeLimit_) + " (seconds per scenario, up to 3600)");
        }
        check.timeLimit = std::max(std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(static_cast<long>(std::lround(seconds * 1000))));
    }
    if (command_.count("--memory-limit") > 0) {
        const auto memory = wholeNumber(memoryLimit_, 0, kMostMemoryMib);
        if (!memory) {
            return usage("bad --memory-limit " + inQuotes(memoryLimit_) +
                         " (MiB per child, 0 to 1048576, 0 for no limit)");
        }
        check.memoryLimitMib = static_cast<unsigned>(*memory);
    }
    for (const auto &[option, patterns] :
         {std::pair{"--filter", &filters_}, std::pair{"--exclude", &excludes_}}) {
        for (const std::string &pattern : *patterns) {
            if (pattern.empty()) {
                return usage("empty " + std::string(option) + " '' (give an id or part of one)");
            }
        }
    }
    check.filters = filters_;
    check.excludes = excludes_;
    if (command_.count("--expect-fail") > 0 && expectFail_.empty()) {
        return usage("empty --expect-fail '' (give the file of rows expected to fail)");
    }
    check.expectFailPath = expectFail_;
    if (command_.count("--sessions") > 0) {
        const auto sessions = wholeNumber(sessions_, 0, kMostSessions);
        if (!sessions) {
            return usage("bad --sessions " + inQuotes(sessions_) + " (0 to 1000000)");
        }
        check.generatedSessions = static_cast<std::uint32_t>(*sessions);
    }
    if (command_.count("--session") > 0) {
        const auto session = wholeNumber(session_, 0, kMostSessionIndex);
        if (!session) {
            return usage("bad --session " + inQuotes(session_) + " (0 to 2000000000)");
        }
        check.session = static_cast<std::uint32_t>(*session);
    }
    if (command_.count("--repeat") > 0) {
        const auto repeat = wholeNumber(repeat_, 1, kMostRepeats);
        if (!repeat) {
            return usage("bad --repeat " + inQuotes(repeat_) + " (1 to 100000)");
        }
        check.repeat = static_cast<unsigned>(*repeat);
    }
    if (command_.count("--seed") > 0) {
        check.seed = unsignedNumber(seed_);
        if (!check.seed) {
            return usage("bad --seed " + inQuotes(seed_) + " (a whole number, 0 or more)");
        }
    }
    if (command_.count("--jobs") > 0) {
        const auto jobs = wholeNumber(jobs_, 0, kMostJobs);
        if (!jobs) {
            return usage("bad --jobs " + inQuotes(jobs_) + " (0 to 1024, 0 for one per core)");
        }
        check.jobs = static_cast<unsigned>(*jobs);
    }
    if (command_.count("--junit") > 0 && junit_.empty()) {
        return usage("empty --junit '' (give the report's file)");
    }
    check.junitPath = junit_;
    if (explains) {
        if (explain_.empty()) {
            return usage("empty --explain '' (give a clause's id, such as C-TIMEOUT)");
        }
        check.explain = explain_;
    }
    check.list = list_;
    check.onlyFailed = onlyFailed_;
    check.inProcess = inProcess_;
    check.json = json_;
    check.longRuns = long_;
    return std::nullopt;
}

}  // namespace dorvelnix::host
