/*
 * Weighs how each run ended against the list of expected failures and turns that into the words,
 * lines and exit codes of a report. The filter for shown runs, the detail lines, the failure count
 * and the exit codes ask CheckReport::verdict rather than the raw outcome, so they cannot
 * disagree. One table then says how a verdict is named and marked, and whether it fails the check.
 * No result is stored between calls: a verdict follows from the report as it stands when asked.
 */
#include "host/commands/check/check_report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/commands/check/report_parts.h"
#include "host/process/child_process.h"

namespace dorvelnix::host {
namespace {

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
    // An ending without an entry is shown as the entry at Exited's numeric value, so the table's
    // order has to follow the enumeration's up to there.
    return kEndingsShown[static_cast<std::size_t>(Ending::Exited)];
}

}  // namespace

const char *endingName(Ending ending) { return shownAs(ending).name; }
const char *marker(Ending verdict) { return shownAs(verdict).marker; }
bool failsTheCheck(Ending verdict) { return shownAs(verdict).failsTheCheck; }

std::string runName(const CheckReport &report, const RowRun &run) {
    std::string name = report.rowOf(run).id;
    // A repeat of 0 or 1 runs each row once, so the bare id is already unique; with a repeat of 3
    // the second run reads "id [run 2]".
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

// Trailing newlines go first, so "a\n\nb\n" gives three lines, the middle one empty, and an empty
// text gives one empty line. The text is cut before it is escaped, so that its newlines still
// count as line ends.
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

bool shown(const CheckReport &report, const RowRun &run) {
    return !report.onlyFailed || failsTheCheck(report.verdict(run));
}

const std::string *expectedReason(const CheckReport &report, const RowRun &run) {
    const auto found = report.expected.reasons.find(report.rowOf(run).id);
    return found == report.expected.reasons.end() ? nullptr : &found->second;
}

// A pass has no lines; an unobserved run or an unexpected pass has a single one and no reproduce
// line. A failure, expected or not, gets what went wrong, then its clause, then the command, and
// an expected one starts with the listed reason.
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
    const conformance::ClauseInfo &clause = conformance::clauseInfo(report.rowOf(run).clause);
    lines.push_back("clause " + std::string(clause.id) + ": " + clause.sentence);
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

// Not observed is settled first, so that listing such a row neither excuses it nor makes it an
// unexpected pass. Any other outcome that did not pass, a crash or a hang included, counts as
// failed or as expected to fail.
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

// A plug-in that could not be checked fully gives its own failure's code, even when some of its
// runs failed the check.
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
        // A code other than these two ends the search at once and wins over a failed check seen
        // earlier: codes 1, 0, 3 give 3, while 0, 1, 0 give 1.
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
    // A failed generated session is run alone.
    const bool alone = rowOf(run).seeded && run.session.has_value();
    // The filter is the whole id, which idChosen takes as that row alone even where other ids
    // contain it.
    std::string line = shellWord(program) + " check --filter " + shellWord(rowOf(run).id);
    for (const std::string &option : reproduceOptions) {
        line += " " + shellWord(option);
    }
    if (rowOf(run).seeded && seed) {
        line += " --seed " + std::to_string(*seed);
    }
    if (alone) {
        line += " --session " + std::to_string(run.session.value_or(0));
    }
    // Absolute, so that the line runs from anywhere.
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(plugin.path), error);
    // A path that cannot be made absolute is given as it stands. By the usual convention "--" ends
    // the options, so that a path starting with a dash is still read as a path.
    return line + " -- " + shellWord(error ? plugin.path : absolute.u8string());
}

}  // namespace dorvelnix::host
