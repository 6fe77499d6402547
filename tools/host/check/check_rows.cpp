/*
 * Builds the table of rows once from the scenarios, in their order, and turns a piece of work into
 * a child's arguments plus the ids of the rows with equal work.
 */
#include "check/check_rows.h"

#include "scenarios/scenarios.h"

namespace dorvelnix::host {
namespace {

std::vector<CheckRow> buildRows() {
    std::vector<CheckRow> rows;
    for (const conformance::Scenario &scenario : conformance::scenarios()) {
        std::vector<std::string> work;
        if (scenario.loadsLibrary) {
            work = {kScenarioWork, scenario.id};
        }
        rows.push_back({scenario.id, scenario.description, std::move(work)});
    }
    return rows;
}

}  // namespace

const std::vector<CheckRow> &checkRows() {
    static const std::vector<CheckRow> rows = buildRows();
    return rows;
}

IsolatedWork isolatedWork(const std::vector<std::string> &work, const std::string &path) {
    IsolatedWork isolated;
    isolated.arguments = {work.front(), path};
    // {"scenario", id} becomes {"scenario", path, id}. `work` must not be empty, because front()
    // and begin() + 1 need a first element.
    isolated.arguments.insert(isolated.arguments.end(), work.begin() + 1, work.end());
    for (const CheckRow &row : checkRows()) {
        if (row.work == work) {
            isolated.rows.push_back(row.id);
        }
    }
    return isolated;
}

}  // namespace dorvelnix::host
