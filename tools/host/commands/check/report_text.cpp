// check's report for a person: a row for each run, what went wrong below
// it, and a summary per plug-in; --list as "id  description" lines.
#include "host/commands/check/check_report.h"

#include <map>

#include "host/commands/check/report_parts.h"

namespace dorvelnix::host {

std::string textRows(const CheckReport &report, const PluginCheck &plugin) {
    std::string text;
    // Runs are written in the order they are stored, and one that shown leaves out takes its
    // detail lines with it.
    for (const RowRun &run : plugin.runs) {
        if (!shown(report, run)) {
            continue;
        }
        text +=
            marker(report.verdict(run)) + runName(report, run) + "  " + report.rowOf(run).description + "\n";
        for (const std::string &line : details(report, plugin, run)) {
            text += kIndent + line + "\n";
        }
    }
    return text;
}

std::string textSummary(const CheckReport &report, const PluginCheck &plugin) {
    // Looking up an ending that no run had yields zero, so the passed and failed counts below can
    // be read without asking whether they exist.
    std::map<Ending, std::size_t> counts;
    for (const RowRun &run : plugin.runs) {
        ++counts[report.verdict(run)];
    }
    // The total is the planned number, not the number run. With 20 planned and 12 run, the line
    // starts with 20 scenarios and ends by saying that 8 were not run. Passed and failed are given
    // even when zero; the rarer verdicts only when they occurred.
    std::string text = std::to_string(plugin.planned) +
                       " scenarios: " + std::to_string(counts[Ending::Passed]) + " passed, " +
                       std::to_string(counts[Ending::Failed]) + " failed";
    if (const std::size_t expected = counts[Ending::ExpectedFailure]; expected > 0) {
        text += ", " + std::to_string(expected) + " failed as expected";
    }
    if (const std::size_t unexpected = counts[Ending::UnexpectedPass]; unexpected > 0) {
        text += ", " + std::to_string(unexpected) + " passed unexpectedly";
    }
    if (const std::size_t unobserved = counts[Ending::NotObserved]; unobserved > 0) {
        text += ", " + std::to_string(unobserved) + " not observed";
    }
    if (plugin.runs.size() < plugin.planned) {
        text += ", " + std::to_string(plugin.planned - plugin.runs.size()) +
                " not run (the plug-in could not be checked further)";
    }
    return text + "\n";
}

std::string textList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected) {
    std::string text;
    // Each index must be a valid position in rows; nothing here checks it.
    for (const std::size_t index : selected) {
        text += rows[index].id + "  " + rows[index].description + "\n";
    }
    return text;
}

std::string textExplanation(const conformance::ClauseInfo &clause, const std::vector<CheckRow> &rows) {
    std::string text = std::string(clause.id) + "  " + clause.sentence + "\njudged by:\n";
    // All rows are searched, not just those selected for a check. A clause that no row judges
    // leaves nothing after the heading.
    for (const CheckRow &row : rows) {
        if (row.clause == clause.clause) {
            text += "  " + row.id + "  " + row.description + "\n";
        }
    }
    return text;
}

}  // namespace dorvelnix::host
