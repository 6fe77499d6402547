/*
 * Builds the table of rows a check can report and turns the work behind a row into a child's
 * arguments. checkRows lays the table out in a fixed order, each row carrying its work as words
 * without the plug-in's path. isolatedWork then puts the path in, adds the seed and the time limit
 * where the work takes them, and gathers the rows that share it. The words and their order are a
 * contract with child_side.cpp, which reads them back by position, so both have to change
 * together.
 */
#include "host/commands/check/check_rows.h"

#include <algorithm>

#include "conformance/long_life/long_life.h"
#include "conformance/observers/allocation_failures.h"
#include "conformance/observers/moving_clock.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/stack_use.h"
#include "conformance/scenarios/scenarios.h"
#include "conformance/values/values.h"

namespace dorvelnix::host {
namespace {

constexpr long long kSessionsPerTimeLimit = 16;

}  // namespace

namespace {

// The range in the id includes both ends: a first of 256 and a count of 256 give
// "generated/sessions-256-511". The count must be at least 1, or the end would fall before the
// start.
CheckRow generatedRow(std::uint32_t first, std::uint32_t count) {
    const std::string range = std::to_string(first) + "-" + std::to_string(first + count - 1);
    return {"generated/sessions-" + range,
            conformance::Clause::NoHiddenState,
            "seeded random sessions " + range +
                ", each on a fresh load, do call by call what the model of the contract does",
            {kGeneratedWork, std::to_string(first), std::to_string(count)},
            true};
}

// The row of the part that holds `session`, running that session alone.
CheckRow sessionRow(std::uint32_t generatedSessions, std::uint32_t session) {
    // For session 300 of 400, first is 256 and count is 144, so the row keeps the id
    // "generated/sessions-256-399" that it has in the full table. A session beyond the generated
    // ones is placed in a whole part: session 500 of 400 gives 256-511.
    const std::uint32_t first = session / kSessionsPerPart * kSessionsPerPart;
    const std::uint32_t count = session < generatedSessions
                                    ? std::min(kSessionsPerPart, generatedSessions - first)
                                    : kSessionsPerPart;
    CheckRow row = generatedRow(first, count);
    // Only the work narrows to one session. The id goes along because the child would otherwise
    // name the row from a first of 300 and a count of 1, as "generated/sessions-300-300".
    row.work = {kGeneratedWork, std::to_string(session), "1", row.id};
    return row;
}

}  // namespace

const conformance::Scenario *fixedScenario(const std::string &id) {
    if (const conformance::Scenario *scenario = conformance::findScenario(id)) {
        return scenario;
    }
    for (const conformance::Scenario &scenario : conformance::values::scenarios()) {
        if (scenario.id == id) {
            return &scenario;
        }
    }
    return nullptr;
}

std::vector<CheckRow> checkRows(std::uint32_t generatedSessions, std::optional<std::uint32_t> session,
                                bool longRuns) {
    std::vector<CheckRow> rows;
    for (const auto *table : {&conformance::scenarios(), &conformance::values::scenarios()}) {
        for (const conformance::Scenario &scenario : *table) {
            std::vector<std::string> work;
            if (scenario.loadsLibrary) {
                work = {kScenarioWork, scenario.id};
            }
            rows.push_back({scenario.id, scenario.clause, scenario.description, std::move(work)});
        }
    }
    for (const observers::RowInfo &observed : observers::kRows) {
        rows.push_back({observed.id, observed.clause, observed.description, {kObserveWork}});
    }
    rows.push_back(
        {kStackRow,
         conformance::Clause::HostStack,
         "every operation, with the host's port calls it makes, keeps within " +
             std::to_string(observers::stack::kBudget / 1024) +
             " KiB of stack at entries of 1000, 10000 and 100000 keys, and uses no more for a longer "
             "entry",
         {kStackWork}});
    rows.push_back({observers::kAllocationFailureRow,
                    conformance::Clause::OutOfMemory,
                    observers::kAllocationFailureDescription,
                    {kAllocationWork}});
    rows.push_back({long_life::kRow,
                    conformance::Clause::NoHiddenState,
                    long_life::rowDescription(longRuns ? long_life::kLongCounts : long_life::kDefaultCounts),
                    {kLongLifeWork, longRuns ? kLongScale : kDefaultScale},
                    true});
    for (const observers::TimeRowInfo &timed : observers::kTimeRows) {
        rows.push_back({timed.id, timed.clause, timed.description, {kClockWork}});
    }
    // One chosen session replaces all the generated parts; the rows added above stay in the table.
    if (session) {
        rows.push_back(sessionRow(generatedSessions, *session));
        return rows;
    }
    // 1000 sessions give 0-255, 256-511, 512-767 and a last part of 232, 768-999; 0 sessions give
    // no row.
    for (std::uint32_t first = 0; first < generatedSessions; first += kSessionsPerPart) {
        rows.push_back(generatedRow(first, std::min(kSessionsPerPart, generatedSessions - first)));
    }
    return rows;
}

IsolatedWork isolatedWork(const std::vector<CheckRow> &rows, const std::vector<std::string> &work,
                          const std::string &path, const WorkSettings &settings) {
    IsolatedWork isolated;
    // The path goes right after the kind of work, so {"scenario", id} becomes scenario PATH id.
    // The work must not be empty: a row judged without a child has no first word to take.
    isolated.arguments = {work.front(), path};
    isolated.arguments.insert(isolated.arguments.end(), work.begin() + 1, work.end());
    if (work.front() == kGeneratedWork) {
        // The sessions' own watchdog ends one that stops (no port call and no
        // return) within the time limit and reports it; the child's limit,
        // the silence it may keep between two reports, is a guard behind
        // it that must not come first: the time limit, and a sixteenth of it
        // for each session.
        const long long sessions = std::stoll(work.at(2));
        isolated.arguments.insert(isolated.arguments.end(), {std::to_string(settings.seed),
                                                             std::to_string(settings.timeLimit.count())});
        // With a time limit of 10 s, a part of 256 sessions gets 10 + 160 = 170 s and a single
        // session 10.625 s. Multiplying before dividing matters: 1 / 16 in whole numbers would be
        // 0.
        isolated.limit = settings.timeLimit + settings.timeLimit * sessions / kSessionsPerTimeLimit;
    }
    if (work.front() == kLongLifeWork) {
        isolated.arguments.push_back(std::to_string(settings.seed));
    }
    for (const CheckRow &row : rows) {
        if (row.work == work) {
            isolated.rows.push_back(row.id);
        }
    }
    return isolated;
}

}  // namespace dorvelnix::host
