// The options of `dorvelnix-host check`, as the command line gives them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace dorvelnix::host {

constexpr std::chrono::milliseconds kDefaultScenarioTimeLimit{10'000};

struct CheckOptions {
    std::vector<std::string> plugins;                                 // one or more libraries to check
    std::chrono::milliseconds timeLimit = kDefaultScenarioTimeLimit;  // --time-limit SECONDS, per scenario
    std::vector<std::string> filters;   // --filter PATTERN: scenario names to run
    bool list = false;                  // --list: print the scenario names only
    bool onlyFailed = false;            // --only-failed: report failed rows only
    bool inProcess = false;             // --in-process: one scenario, no child
    unsigned repeat = 1;                // --repeat N, order shuffled
    std::optional<std::uint64_t> seed;  // --seed N: the shuffle's seed
    unsigned jobs = 0;                  // --jobs N: children at once, 0 = cores
    bool json = false;                  // --json: the report as JSON on stdout
    std::string junitPath;              // --junit FILE: a JUnit XML report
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
    std::vector<std::string> plugins_, filters_;
    std::string timeLimit_, repeat_, seed_, jobs_, junit_;
    bool list_ = false, onlyFailed_ = false, inProcess_ = false, json_ = false;
};

}  // namespace dorvelnix::host
