#include "host/commands/check/check_report.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/process/child_process.h"
#include "host/support/json_text.h"

namespace dorvelnix::host {
namespace {

constexpr char kIndent[] = "      ";

std::string runName(const CheckReport &report, const RowRun &run) {
    std::string name = report.rowOf(run).id;
    if (report.repeat > 1) {
        name += " [run " + std::to_string(run.repetition) + "]";
    }
    return name;
}

std::string secondsText(std::chrono::milliseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(took.count()) / 1000.0);
    return text;
}

// The lines of a reason, each made safe to show; empty ones at its end left
// out.
std::vector<std::string> linesOf(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(conformance::escapedControls(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Text for XML 1.0 made safe already: the markup characters as references.
std::string xmlMarkup(const std::string &safe) {
    std::string shown;
    for (const char c : safe) {
        switch (c) {
            case '&':
                shown += "&amp;";
                break;
            case '<':
                shown += "&lt;";
                break;
            case '>':
                shown += "&gt;";
                break;
            case '"':
                shown += "&quot;";
                break;
            case '\'':
                shown += "&apos;";
                break;
            default:
                shown += c;
        }
    }
    return shown;
}

// Text for XML 1.0, where most control bytes may not appear even as
// character references: made safe first, then the markup characters.
std::string xmlText(const std::string &text, bool keepLines = false) {
    std::string safe;
    if (keepLines) {
        for (const std::string &line : linesOf(text)) {
            safe += (safe.empty() ? "" : "\n") + line;
        }
    } else {
        safe = conformance::escaped(text);
    }
    return xmlMarkup(safe);
}

// A path the person gave, as written.
std::string xmlPath(const std::string &path) { return xmlMarkup(conformance::escapedControls(path)); }

// How each ending is named in JSON and JUnit, and marked in text rows (a
// verdict's ending only); whether as a verdict it fails the check.
struct EndingShown {
    Ending ending;
    const char *name;
    const char *marker;
    bool failsTheCheck;
};

constexpr EndingShown kEndingsShown[] = {
    {Ending::Passed, "passed", "PASS  ", false},
    {Ending::Failed, "failed", "FAIL  ", true},
    {Ending::NotObserved, "not-observed", "SKIP  ", false},
    {Ending::Exited, "exited", "?     ", false},
    {Ending::Crashed, "crashed", "?     ", false},
    {Ending::Hung, "hung", "?     ", false},
    {Ending::ToolFailed, "tool-failed", "?     ", false},
    {Ending::Interrupted, "interrupted", "?     ", false},
    {Ending::ExpectedFailure, "expected-failure", "XFAIL ", false},
    {Ending::UnexpectedPass, "unexpected-pass", "XPASS ", true},
};

const EndingShown &shownAs(Ending ending) {
    for (const EndingShown &each : kEndingsShown) {
        if (each.ending == ending) {
            return each;
        }
    }
    return kEndingsShown[static_cast<std::size_t>(Ending::Exited)];
}

const char *endingName(Ending ending) { return shownAs(ending).name; }
const char *marker(Ending verdict) { return shownAs(verdict).marker; }
bool failsTheCheck(Ending verdict) { return shownAs(verdict).failsTheCheck; }

// What a report shows of a run: passes that fail nothing are left out
// with --only-failed.
bool shown(const CheckReport &report, const RowRun &run) {
    return !report.onlyFailed || failsTheCheck(report.verdict(run));
}

const std::string *expectedReason(const CheckReport &report, const RowRun &run) {
    const auto found = report.expected.reasons.find(report.rowOf(run).id);
    return found == report.expected.reasons.end() ? nullptr : &found->second;
}

// The lines below a row that did not simply pass, without indentation.
std::vector<std::string> details(const CheckReport &report, const PluginCheck &plugin, const RowRun &run) {
    std::vector<std::string> lines;
    const Ending verdict = report.verdict(run);
    if (verdict == Ending::Passed) {
        return lines;
    }
    if (verdict == Ending::NotObserved) {
        lines.push_back("not observed: " + conformance::escaped(run.outcome.why));
        return lines;
    }
    // Only an expected failure or an unexpected pass has a reason listed.
    const std::string *listed = expectedReason(report, run);
    const std::string reason = listed != nullptr ? conformance::escaped(*listed) : std::string();
    if (verdict == Ending::UnexpectedPass) {
        lines.push_back("passed, but " + conformance::escaped(report.expected.file) +
                        " lists it as expected to fail: " + reason);
        return lines;
    }
    if (verdict == Ending::ExpectedFailure) {
        lines.push_back("expected to fail (" + conformance::escaped(report.expected.file) + "): " + reason);
    }
    for (std::string &line : linesOf(run.outcome.why)) {
        lines.push_back(std::move(line));
    }
    lines.push_back("reproduce: " + report.reproduce(plugin, run));
    return lines;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

}  // namespace

Ending CheckReport::verdict(const RowRun &run) const {
    if (run.outcome.ending == Ending::NotObserved) {
        return Ending::NotObserved;
    }
    const bool expectedToFail = expected.reasons.count(rowOf(run).id) != 0;
    if (run.outcome.passed()) {
        return expectedToFail ? Ending::UnexpectedPass : Ending::Passed;
    }
    return expectedToFail ? Ending::ExpectedFailure : Ending::Failed;
}

std::size_t CheckReport::failing(const PluginCheck &plugin) const {
    std::size_t count = 0;
    for (const RowRun &run : plugin.runs) {
        count += failsTheCheck(verdict(run)) ? 1 : 0;
    }
    return count;
}

int CheckReport::exitCode(const PluginCheck &plugin) const {
    if (plugin.failure) {
        return plugin.failure->code;
    }
    return failing(plugin) == 0 ? kExitOk : kExitCheckFailed;
}

int CheckReport::exitCode() const {
    int code = kExitOk;
    for (const PluginCheck &plugin : plugins) {
        const int each = exitCode(plugin);
        if (each != kExitOk && each != kExitCheckFailed) {
            return each;
        }
        if (each == kExitCheckFailed) {
            code = kExitCheckFailed;
        }
    }
    return code;
}

std::string CheckReport::reproduce(const PluginCheck &plugin, const RowRun &run) const {
    std::string line = shellWord(program) + " check --filter " + shellWord(rowOf(run).id);
    for (const std::string &option : reproduceOptions) {
        line += " " + shellWord(option);
    }
    if (rowOf(run).seeded && seed) {
        line += " --seed " + std::to_string(*seed);
    }
    // Absolute, so that the line runs from anywhere.
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(plugin.path), error);
    return line + " -- " + shellWord(error ? plugin.path : absolute.u8string());
}

std::string textRows(const CheckReport &report, const PluginCheck &plugin) {
    std::string text;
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
    std::map<Ending, std::size_t> counts;
    for (const RowRun &run : plugin.runs) {
        ++counts[report.verdict(run)];
    }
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

std::string junitReport(const CheckReport &report) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"dorvelnix-host check\">\n";
    for (const PluginCheck &plugin : report.plugins) {
        std::chrono::milliseconds total{0};
        std::size_t skipped = 0;
        for (const RowRun &run : plugin.runs) {
            total += run.outcome.took;
            const Ending verdict = report.verdict(run);
            skipped += verdict == Ending::ExpectedFailure || verdict == Ending::NotObserved ? 1 : 0;
        }
        xml += "  <testsuite name=\"" + xmlPath(plugin.path) + "\" tests=\"" +
               std::to_string(plugin.runs.size() + (plugin.failure ? 1 : 0)) + "\" failures=\"" +
               std::to_string(report.failing(plugin)) + "\" errors=\"" + (plugin.failure ? "1" : "0") +
               "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + secondsText(total) + "\">\n";
        xml += "    <properties>";
        if (report.seed) {
            xml += "<property name=\"seed\" value=\"" + std::to_string(*report.seed) + "\"/>";
        }
        if (!plugin.deviceType.empty()) {
            xml += "<property name=\"device type\" value=\"" + xmlText(plugin.deviceType) + "\"/>";
        }
        xml += "</properties>\n";
        if (plugin.failure) {
            xml +=
                "    <testcase classname=\"check\" name=\"the plug-in can be checked\">\n      <error "
                "message=\"" +
                xmlText(plugin.failure->message) + "\"/>\n    </testcase>\n";
        }
        for (const RowRun &run : plugin.runs) {
            if (!shown(report, run)) {
                continue;
            }
            const Ending verdict = report.verdict(run);
            xml += "    <testcase classname=\"check\" name=\"" + xmlText(runName(report, run)) +
                   "\" time=\"" + secondsText(run.outcome.took) + "\"";
            const std::vector<std::string> lines = details(report, plugin, run);
            if (verdict == Ending::Passed) {
                xml += "/>\n";
                continue;
            }
            if (failsTheCheck(verdict)) {
                xml += ">\n      <failure type=\"" +
                       std::string(endingName(verdict == Ending::Failed ? run.outcome.ending : verdict)) +
                       "\" message=\"" + xmlText(lines.front()) + "\">" + xmlText(joined(lines), true) +
                       "</failure>\n";
            } else {  // an expected failure, or not observed
                xml += ">\n      <skipped message=\"" + xmlText(lines.front()) + "\"/>\n";
            }
            xml += "    </testcase>\n";
        }
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

std::string textList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected) {
    std::string text;
    for (const std::size_t index : selected) {
        text += rows[index].id + "  " + rows[index].description + "\n";
    }
    return text;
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
