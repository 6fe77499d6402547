// check's report for CI systems: JUnit XML, a test suite per plug-in and a
// test case per run.
#include "host/commands/check/check_report.h"

#include "conformance/text/escape.h"
#include "host/commands/check/report_parts.h"

namespace dorvelnix::host {
namespace {

// Text for XML 1.0 made safe already: the markup characters as references.
std::string xmlMarkup(const std::string &safe) {
    std::string shown;
    // One pass over the input, so the ampersand of a reference written here is not escaped a
    // second time: a<b&c becomes a&lt;b&amp;c. Control bytes pass through the default case
    // unchanged, which is why the caller must have dealt with them first.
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
    // Escaping the whole text at once would treat its line breaks as control characters too, so
    // with keepLines each line is made safe by linesOf and the breaks are put back between them.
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

}  // namespace

std::string junitReport(const CheckReport &report) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"dorvelnix-host check\">\n";
    for (const PluginCheck &plugin : report.plugins) {
        std::size_t skipped = 0;
        for (const RowRun &run : plugin.runs) {
            const Ending verdict = report.verdict(run);
            // These are the verdicts that get a skipped element further down, so the attribute
            // agrees with the elements when all runs are shown.
            skipped += verdict == Ending::ExpectedFailure || verdict == Ending::NotObserved ? 1 : 0;
        }
        // A plug-in failure has a test case of its own, counted as one more test and as the only
        // error: 5 runs and a failure give tests 6 and errors 1. The totals cover runs that
        // --only-failed leaves out below.
        xml += "  <testsuite name=\"" + xmlPath(plugin.path) + "\" tests=\"" +
               std::to_string(plugin.runs.size() + (plugin.failure ? 1 : 0)) + "\" failures=\"" +
               std::to_string(report.failing(plugin)) + "\" errors=\"" + (plugin.failure ? "1" : "0") +
               "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + secondsText(plugin.took) + "\">\n";
        xml += "    <properties>";
        if (report.seed) {
            xml += "<property name=\"seed\" value=\"" + std::to_string(*report.seed) + "\"/>";
        }
        if (!plugin.deviceType.empty()) {
            xml += "<property name=\"device type\" value=\"" + xmlText(plugin.deviceType) + "\"/>";
        }
        // Only the markup is replaced here, since likelyCause builds its line from text that
        // linesOf or escapedControls has already made safe; escaping it again could double the
        // escapes.
        if (const std::optional<std::string> cause = likelyCause(report, plugin)) {
            xml += "<property name=\"likely cause\" value=\"" + xmlMarkup(*cause) + "\"/>";
        }
        xml += "</properties>\n";
        // Written apart from the runs, because a plug-in can fail before a single row has been run
        // and the suite would otherwise be empty.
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
            // Must hold at least one line for every verdict other than Passed, since both branches
            // below take the front one as their message.
            const std::vector<std::string> lines = details(report, plugin, run);
            if (verdict == Ending::Passed) {
                xml += "/>\n";
                continue;
            }
            if (failsTheCheck(verdict)) {
                // A failed run is typed by how it ended, such as crashed, which says more than
                // failed. An unexpected pass is typed by its verdict, because its outcome would
                // name a pass. The message is the first line alone; the body has them all.
                xml += ">\n      <failure type=\"" +
                       std::string(endingName(verdict == Ending::Failed ? run.outcome.ending : verdict)) +
                       "\" message=\"" + xmlMarkup(lines.front()) + "\">" + xmlText(joined(lines), true) +
                       "</failure>\n";
            } else {  // an expected failure, or not observed
                xml += ">\n      <skipped message=\"" + xmlMarkup(lines.front()) + "\"/>\n";
            }
            xml += "    </testcase>\n";
        }
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

}  // namespace dorvelnix::host
