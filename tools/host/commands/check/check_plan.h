// Which rows a check runs, and in which order: the ids chosen with --filter
// and not dropped with --exclude, each --repeat times, shuffled from a seed
// that is printed so that an order which shows hidden state can be run
// again; and the rows --expect-fail names as failing for a known reason.
// The same seed gives the generated sessions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/check/check_rows.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

struct PlannedRun {
    std::size_t row;      // index into CheckPlan::rows
    unsigned repetition;  // 1 to repeat
};

struct CheckPlan {
    std::vector<CheckRow> rows;         // the table
    std::vector<std::size_t> selected;  // in table order
    std::vector<PlannedRun> runs;       // in the order to run
    // Set when the order is shuffled or a row chosen is seeded: given, or
    // drawn at random and printed.
    std::optional<std::uint64_t> seed;
    bool shuffled = false;
    unsigned repeat = 1;  // how many times each runs (a repeat of 0 runs once)
};

// Whether `id` is chosen by one of `patterns`: a pattern that is the id of
// a row chooses that row alone; any other chooses the ids that contain it,
// or that it matches whole with '*' standing for any run of characters and
// '?' for one. No patterns: none is chosen.
bool idChosen(const std::string &id, const std::vector<std::string> &patterns,
              const std::vector<CheckRow> &rows);

// The same seed gives the same order on every platform. No filters: every
// row. The order is shuffled when the runs repeat.
CheckPlan planCheck(std::vector<CheckRow> rows, const std::vector<std::string> &filters,
                    const std::vector<std::string> &excludes, unsigned repeat,
                    std::optional<std::uint64_t> seed);

// The rows a file lists as expected to fail, each on a line of its own as
// its id and the reason, after a space; blank lines and lines that start
// with '#' are skipped. An id no row has, one listed twice or a missing
// reason is an error naming the line.
struct ExpectedFailures {
    std::string file;
    std::map<std::string, std::string> reasons;  // by id
};
std::optional<Failure> readExpectedFailures(const std::string &file, const std::vector<CheckRow> &rows,
                                            ExpectedFailures &expected);

}  // namespace dorvelnix::host
