// check's report for scripts: one JSON object, and --list --json.
#include "host/commands/check/check_report.h"

#include "host/commands/check/report_parts.h"
#include "host/support/json_text.h"

namespace dorvelnix::host {

std::string jsonReport(const CheckReport &report) {
    std::string json = "{\"exitCode\": " + std::to_string(report.exitCode()) +
                       ", \"repeat\": " + std::to_string(report.repeat) +
                       ", \"seed\": " + (report.seed ? std::to_string(*report.seed) : "null") +
                       ", \"plugins\": [";
    for (std::size_t p = 0; p < report.plugins.size(); ++p) {
        const PluginCheck &plugin = report.plugins[p];
        const std::size_t failing = report.failing(plugin);
        std::size_t unobserved = 0;
        for (const RowRun &run : plugin.runs) {
            unobserved += report.verdict(run) == Ending::NotObserved ? 1 : 0;
        }
        json += std::string(p == 0 ? "" : ", ") + "{\"path\": " + jsonString(plugin.path) +
                ", \"deviceType\": " + (plugin.deviceType.empty() ? "null" : jsonString(plugin.deviceType)) +
                ", \"exitCode\": " + std::to_string(report.exitCode(plugin)) +
                ", \"error\": " + (plugin.failure ? jsonString(plugin.failure->message) : "null") +
                ", \"planned\": " + std::to_string(plugin.planned) +
                ", \"passed\": " + std::to_string(plugin.runs.size() - failing - unobserved) +
                ", \"failed\": " + std::to_string(failing) +
                ", \"notObserved\": " + std::to_string(unobserved) + ", \"scenarios\": [";
        bool first = true;
        for (const RowRun &run : plugin.runs) {
            if (!shown(report, run)) {
                continue;
            }
            const Ending verdict = report.verdict(run);
            const std::string *reason = expectedReason(report, run);
            json += std::string(first ? "" : ", ") + "{\"id\": " + jsonString(report.rowOf(run).id) +
                    ", \"description\": " + jsonString(report.rowOf(run).description) +
                    ", \"run\": " + std::to_string(run.repetition) + ", \"verdict\": \"" +
                    endingName(verdict) + "\", \"passed\": " + (run.outcome.passed() ? "true" : "false") +
                    ", \"outcome\": \"" + endingName(run.outcome.ending) +
                    "\", \"why\": " + jsonString(run.outcome.why) +
                    ", \"expectedToFail\": " + (reason != nullptr ? jsonString(*reason) : "null") +
                    ", \"reproduce\": " +
                    (run.outcome.passed() || verdict == Ending::NotObserved
                         ? "null"
                         : jsonString(report.reproduce(plugin, run))) +
                    ", \"seconds\": " + secondsText(run.outcome.took) + "}";
            first = false;
        }
        json += "]}";
    }
    return json + "]}\n";
}

std::string jsonList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected) {
    std::string json = "{\"scenarios\": [";
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const CheckRow &row = rows[selected[i]];
        json += std::string(i == 0 ? "" : ", ") + "{\"id\": " + jsonString(row.id) +
                ", \"description\": " + jsonString(row.description) + "}";
    }
    return json + "]}\n";
}

}  // namespace dorvelnix::host
