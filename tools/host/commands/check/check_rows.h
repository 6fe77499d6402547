// Every row check can report, in the order it lists and runs them, each with
// its stable id, its description and the piece of work that gives it: the
// fixed scenarios (conformance/scenarios) one child each, the export row
// judged here from the library's file, and the generated sessions
// (conformance/sessions) in parts of kSessionsPerPart, one child each, and
// the observers' rows (conformance/observers), all from one child that
// watches what the plug-in does to its process. A piece of work may give
// several rows at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conformance/clauses/clauses.h"
#include "conformance/scenarios/scenarios.h"
#include "host/commands/check/isolated_run.h"

namespace dorvelnix::host {

struct CheckRow {
    std::string id;              // "whole-entry/mode-1", "generated/sessions-0-255"
    conformance::Clause clause;  // the clause of the contract it judges
    std::string description;     // what a sound plug-in does
    // The work that gives this row, as the child's arguments without the
    // plug-in's path: {"scenario", id}. Rows with the same work come from
    // one child. Empty: judged here, from the file check reads once.
    std::vector<std::string> work;
    // Its verdict follows from check's seed, which its reproduce line gives.
    bool seeded = false;
};

// Sessions of one generated row. A Windows process can load a DLL that links
// its thread library statically only about a thousand times: a part is
// well below that.
constexpr std::uint32_t kSessionsPerPart = 256;

// The scenario of the fixed table with this id (conformance/scenarios, and
// the host's values of conformance/values), or null.
const conformance::Scenario *fixedScenario(const std::string &id);

// The table, with `generatedSessions` generated sessions in parts, or, when
// `session` names one, the row of the part that holds it running that
// session alone; the long life on one load at its fuller counts when
// `longRuns`.
std::vector<CheckRow> checkRows(std::uint32_t generatedSessions,
                                std::optional<std::uint32_t> session = std::nullopt, bool longRuns = false);

// What a run needs beyond the rows' own work: the seed of the generated
// sessions and the time limit, which their hang watchdog takes.
struct WorkSettings {
    std::uint64_t seed = 0;
    std::chrono::milliseconds timeLimit{0};
};

// The work for the rows of `work` on the plug-in at `path`: the child's
// arguments, and every row of `rows` that work gives.
IsolatedWork isolatedWork(const std::vector<CheckRow> &rows, const std::vector<std::string> &work,
                          const std::string &path, const WorkSettings &settings);

// The pieces of work a child runs (check/child_side.h): "probe PATH",
// "scenario PATH ID", "generated PATH FIRST COUNT [ROW] SEED HANG-LIMIT-MS"
// (ROW: the row it reports, where not the one FIRST and COUNT name) and
// "observe PATH".
constexpr char kProbeWork[] = "probe";
constexpr char kScenarioWork[] = "scenario";
constexpr char kGeneratedWork[] = "generated";
constexpr char kObserveWork[] = "observe";
constexpr char kStackWork[] = "stack";

// The row of the stack work: how much stack each operation uses.
constexpr char kStackRow[] = "library/small-stack";
// "allocation PATH": the library when allocations fail.
constexpr char kAllocationWork[] = "allocation";
// "long PATH SCALE SEED": a long life on one load, SCALE kDefaultScale or
// kLongScale (--long).
constexpr char kLongLifeWork[] = "long";
constexpr char kDefaultScale[] = "default";
constexpr char kLongScale[] = "long";
// "clock PATH": the library under the port's clock (observers/moving_clock.h).
constexpr char kClockWork[] = "clock";

}  // namespace dorvelnix::host
