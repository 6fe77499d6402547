// check's report for scripts: one JSON object, and --list --json.
#include "host/commands/check/check_report.h"

#include "host/commands/check/report_parts.h"
#include "host/support/json_text.h"

namespace dorvelnix::host {

// Works from the inside out: one object for each shown run, their array inside the plug-in's
// object, and those objects inside the document. The counts are taken from all runs, so with
// --only-failed they can exceed the number of scenarios listed.
std::string jsonReport(const CheckReport &report) {
    std::vector<std::string> plugins;
    for (const PluginCheck &plugin : report.plugins) {
        const std::size_t failing = report.failing(plugin);
        std::size_t unobserved = 0;
        for (const RowRun &run : plugin.runs) {
            unobserved += report.verdict(run) == Ending::NotObserved ? 1 : 0;
        }
        std::vector<std::string> scenarios;
        for (const RowRun &run : plugin.runs) {
            if (!shown(report, run)) {
                continue;
            }
            const Ending verdict = report.verdict(run);
            // Goes by how the run itself ended, not by the verdict alone: a run that did not pass
            // but was expected to fail still gets its reproduce command, while an unexpected pass
            // and an unobserved run get null.
            const bool failed = !run.outcome.passed() && verdict != Ending::NotObserved;
            const std::string reproduce = failed ? report.reproduce(plugin, run) : std::string();
            JsonObject scenario;
            // The verdict is what the report makes of the run, the outcome is how the run ended;
            // the two differ where --expect-fail lists the row, so both are written.
            scenario.text("id", report.rowOf(run).id)
                .text("description", report.rowOf(run).description)
                .text("clause", conformance::clauseInfo(report.rowOf(run).clause).id)
                .number("run", static_cast<std::int64_t>(run.repetition))
                .text("verdict", endingName(verdict))
                .flag("passed", run.outcome.passed())
                .text("outcome", endingName(run.outcome.ending))
                .text("why", run.outcome.why)
                .textOrNull("expectedToFail", expectedReason(report, run))
                .textOrNull("reproduce", failed ? &reproduce : nullptr)
                .raw("seconds", secondsText(run.outcome.took));
            scenarios.push_back(scenario.str());
        }
        const std::string *error = plugin.failure ? &plugin.failure->message : nullptr;
        // Kept in a named local because a pointer into it is handed to textOrNull below.
        const std::optional<std::string> cause = likelyCause(report, plugin);
        JsonObject object;
        // Passed is what remains once failing and unobserved runs are taken away: 10 runs with 2
        // failing and 1 not observed give 7. Runs never made are in none of the three, so planned
        // can be larger than their sum.
        object.text("path", plugin.path)
            .textOrNull("deviceType", plugin.returnedDeviceType ? &*plugin.returnedDeviceType : nullptr)
            .number("exitCode", report.exitCode(plugin))
            .textOrNull("error", error)
            .textOrNull("likelyCause", cause ? &*cause : nullptr)
            .number("planned", static_cast<std::int64_t>(plugin.planned))
            .number("passed", static_cast<std::int64_t>(plugin.runs.size() - failing - unobserved))
            .number("failed", static_cast<std::int64_t>(failing))
            .number("notObserved", static_cast<std::int64_t>(unobserved))
            .raw("scenarios", jsonArray(scenarios));
        plugins.push_back(object.str());
    }
    JsonObject json = JsonObject::document();
    // The exit code appears at two levels: here for the whole report, and in each plug-in's object
    // for that plug-in alone.
    json.number("exitCode", report.exitCode()).number("repeat", static_cast<std::int64_t>(report.repeat));
    // A seed is unsigned and 64 bits wide: written as it is.
    json.raw("seed", report.seed ? std::to_string(*report.seed) : "null");
    return json.raw("plugins", jsonArray(plugins)).str() + "\n";
}

// The values in selected are positions in rows and are used without a range check; the output
// keeps the order of selected, not that of rows.
std::string jsonList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected) {
    std::vector<std::string> scenarios;
    for (const std::size_t index : selected) {
        JsonObject row;
        row.text("id", rows[index].id)
            .text("description", rows[index].description)
            .text("clause", conformance::clauseInfo(rows[index].clause).id);
        scenarios.push_back(row.str());
    }
    return JsonObject::document().raw("scenarios", jsonArray(scenarios)).str() + "\n";
}

}  // namespace dorvelnix::host
