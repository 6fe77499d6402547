// The options of `dorvelnix-host check`, as the command line gives them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conformance/sessions/phase.h"
#include "host/commands/cli/command_line.h"

namespace dorvelnix::host {

// A guard against hangs, generous so that no verdict depends on a loaded
// machine's speed.
constexpr std::chrono::milliseconds kDefaultScenarioTimeLimit{10'000};
// The memory of each scenario child: far more than a plug-in of this ABI
// needs, far less than several children at once could take from a machine.
constexpr unsigned kDefaultChildMemoryMib = 512;

struct CheckOptions {
    std::vector<std::string> plugins;                                 // one or more libraries to check
    std::chrono::milliseconds timeLimit = kDefaultScenarioTimeLimit;  // --time-limit SECONDS, per scenario
    unsigned memoryLimitMib = kDefaultChildMemoryMib;  // --memory-limit MIB, per child; 0: none
    // --sessions N: generated sessions, 0 for none
    std::uint32_t generatedSessions = sessions::kDefaultSessions;
    // --session N: that generated session alone, as a reproduce line runs it
    std::optional<std::uint32_t> session;
    bool longRuns = false;               // --long: the long life on one load at its fuller counts
    std::vector<std::string> filters;    // --filter PATTERN: ids of the rows to run
    std::vector<std::string> excludes;   // --exclude PATTERN: ids of rows not to run
    std::string expectFailPath;          // --expect-fail FILE: rows known to fail, and why
    bool list = false;                   // --list: print the ids and descriptions only
    std::optional<std::string> explain;  // --explain ID: print that clause and the rows that judge it
    bool onlyFailed = false;             // --only-failed: report failed rows only
    bool inProcess = false;              // --in-process: one scenario, no child
    unsigned repeat = 1;                 // --repeat N, order shuffled
    std::optional<std::uint64_t> seed;   // --seed N: the shuffle's seed
    unsigned jobs = 0;                   // --jobs N: children at once, 0 = cores
    bool json = false;                   // --json: the report as JSON on stdout
    std::string junitPath;               // --junit FILE: a JUnit XML report
};

// check on the command line, with its options as given.
class CheckCommandOptions {
public:
    explicit CheckCommandOptions(CommandLine &commandLine);
    // The parser holds the addresses of the values below.
    CheckCommandOptions(const CheckCommandOptions &) = delete;
    CheckCommandOptions &operator=(const CheckCommandOptions &) = delete;

    // Whether the command line named check.
    bool given() const;
    // Reads the values given into `options`; the failure names the first bad one.
    std::optional<Failure> take(CheckOptions &options);

private:
    CLI::App &command_;
    // As given, before they are understood.
    std::vector<std::string> plugins_, filters_, excludes_;
    std::string timeLimit_, memoryLimit_, sessions_, session_, repeat_, seed_, jobs_, junit_, expectFail_,
        explain_;
    bool list_ = false, onlyFailed_ = false, inProcess_ = false, json_ = false, long_ = false;
};

}  // namespace dorvelnix::host
