// Which scenarios a check runs, and in which order: the names chosen with
// --filter, each --repeat times, shuffled from a seed that is printed so
// that an order which shows hidden state can be run again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenarios/scenarios.h"

namespace dorvelnix::host {

struct PlannedRun {
    std::size_t scenario;  // index into conformance::scenarios()
    unsigned repetition;   // 1 to repeat
};

struct CheckPlan {
    std::vector<std::size_t> selected;  // in table order
    std::vector<PlannedRun> runs;       // in the order to run
    std::optional<std::uint64_t> seed;  // set when the order is shuffled
    unsigned repeat = 1;                // how many times each runs (a repeat of 0 runs once)
};

// A name matches a pattern that it contains, or that matches it whole with
// '*' standing for any run of characters and '?' for one. No patterns: all.
bool nameMatches(const std::string &name, const std::vector<std::string> &patterns);

// The same seed gives the same order on every platform.
CheckPlan planCheck(const std::vector<conformance::Scenario> &all, const std::vector<std::string> &filters,
                    unsigned repeat, std::optional<std::uint64_t> seed);

}  // namespace dorvelnix::host
