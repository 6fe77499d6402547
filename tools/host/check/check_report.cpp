#include "check/check_report.h"

#include <cstdio>

#include "scenarios/scenarios.h"
#include "support/json_text.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

const std::string &scenarioName(const ScenarioRun &run) {
    return conformance::scenarios().at(run.scenario).name;
}

std::string rowName(const ScenarioRun &run, unsigned repeat) {
    std::string name = scenarioName(run);
    if (repeat > 1) {
        name += " [run " + std::to_string(run.repetition) + "]";
    }
    return name;
}

// Three decimals show the milliseconds exactly: 1234 ms gives 1.234. The JSON report inserts the
// result without quotes, so it has to remain a plain number.
std::string secondsText(std::chrono::milliseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(took.count()) / 1000.0);
    return text;
}

// Text for XML 1.0, where most control bytes may not appear even as
// character references: escaped first, then the markup characters.
std::string xmlText(const std::string &text) {
    std::string shown;
    for (const char c : conformance::escaped(text)) {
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

const char *endingName(Ending ending) {
    switch (ending) {
        case Ending::Passed:
            return "passed";
        case Ending::Failed:
            return "failed";
        case Ending::Crashed:
            return "crashed";
        case Ending::Hung:
            return "hung";
        case Ending::ToolFailed:
            return "tool-failed";
    }
    return "?";
}

}  // namespace

std::size_t PluginCheck::failed() const {
    std::size_t count = 0;
    for (const ScenarioRun &run : runs) {
        count += run.outcome.passed() ? 0 : 1;
    }
    return count;
}

int PluginCheck::exitCode() const {
    if (failure) {
        return failure->code;
    }
    return failed() == 0 ? kExitOk : kExitCheckFailed;
}

int CheckReport::exitCode() const {
    int code = kExitOk;
    for (const PluginCheck &plugin : plugins) {
        const int each = plugin.exitCode();
        if (each != kExitOk && each != kExitCheckFailed) {
            return each;
        }
        if (each == kExitCheckFailed) {
            code = kExitCheckFailed;
        }
    }
    return code;
}

std::string textRows(const PluginCheck &plugin, unsigned repeat, bool onlyFailed) {
    std::string text;
    for (const ScenarioRun &run : plugin.runs) {
        const bool passed = run.outcome.passed();
        if (passed && onlyFailed) {
            continue;
        }
        text += std::string(passed ? "PASS  " : "FAIL  ") + rowName(run, repeat) + "\n";
        if (!passed) {
            text += "      " + conformance::escaped(run.outcome.why) + "\n";
        }
    }
    return text;
}

std::string textSummary(const PluginCheck &plugin) {
    const std::size_t failed = plugin.failed();
    return std::to_string(plugin.runs.size()) + " scenarios: " + std::to_string(plugin.runs.size() - failed) +
           " passed, " + std::to_string(failed) + " failed\n";
}

std::string jsonReport(const CheckReport &report) {
    std::string json = "{\"exitCode\": " + std::to_string(report.exitCode()) +
                       ", \"repeat\": " + std::to_string(report.repeat) +
                       ", \"seed\": " + (report.seed ? std::to_string(*report.seed) : "null") +
                       ", \"plugins\": [";
    for (std::size_t p = 0; p < report.plugins.size(); ++p) {
        const PluginCheck &plugin = report.plugins[p];
        json += std::string(p == 0 ? "" : ", ") + "{\"path\": " + jsonString(plugin.path) +
                ", \"exitCode\": " + std::to_string(plugin.exitCode()) +
                ", \"error\": " + (plugin.failure ? jsonString(plugin.failure->message) : "null") +
                ", \"passed\": " + std::to_string(plugin.runs.size() - plugin.failed()) +
                ", \"failed\": " + std::to_string(plugin.failed()) + ", \"scenarios\": [";
        for (std::size_t r = 0; r < plugin.runs.size(); ++r) {
            const ScenarioRun &run = plugin.runs[r];
            json += std::string(r == 0 ? "" : ", ") + "{\"name\": " + jsonString(scenarioName(run)) +
                    ", \"run\": " + std::to_string(run.repetition) +
                    ", \"passed\": " + (run.outcome.passed() ? "true" : "false") + ", \"outcome\": \"" +
                    endingName(run.outcome.ending) + "\"" + ", \"why\": " + jsonString(run.outcome.why) +
                    ", \"seconds\": " + secondsText(run.outcome.took) + "}";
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
        for (const ScenarioRun &run : plugin.runs) {
            total += run.outcome.took;
        }
        xml += "  <testsuite name=\"" + xmlText(plugin.path) + "\" tests=\"" +
               std::to_string(plugin.runs.size() + (plugin.failure ? 1 : 0)) + "\" failures=\"" +
               std::to_string(plugin.failed()) + "\" errors=\"" + (plugin.failure ? "1" : "0") +
               "\" time=\"" + secondsText(total) + "\">\n";
        if (report.seed) {
            xml += "    <properties><property name=\"seed\" value=\"" + std::to_string(*report.seed) +
                   "\"/></properties>\n";
        }
        if (plugin.failure) {
            xml +=
                "    <testcase classname=\"check\" name=\"the plug-in can be checked\">\n      <error "
                "message=\"" +
                xmlText(plugin.failure->message) + "\"/>\n    </testcase>\n";
        }
        for (const ScenarioRun &run : plugin.runs) {
            xml += "    <testcase classname=\"check\" name=\"" + xmlText(rowName(run, report.repeat)) +
                   "\" time=\"" + secondsText(run.outcome.took) + "\"";
            if (run.outcome.passed()) {
                xml += "/>\n";
            } else {
                xml += ">\n      <failure type=\"" + std::string(endingName(run.outcome.ending)) +
                       "\" message=\"" + xmlText(run.outcome.why) + "\"/>\n    </testcase>\n";
            }
        }
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

}  // namespace dorvelnix::host
