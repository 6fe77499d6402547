// What every format of check's report shows of a run, the same in each:
// the names and markers of the endings, the lines below a row that did not
// simply pass, and which runs are shown at all.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/commands/check/check_report.h"

namespace dorvelnix::host {

// Text rows indent what they say of a run by this much.
constexpr char kIndent[] = "      ";

// "passed", "crashed", "expected-failure", ... as JSON and JUnit name them.
const char *endingName(Ending ending);
// "PASS  ", "FAIL  ", "XFAIL ", "XPASS ", "SKIP  ": a verdict as a text row
// begins.
const char *marker(Ending verdict);
// Failures and unexpected passes.
bool failsTheCheck(Ending verdict);

// The row's id, with its repetition when the run repeats.
std::string runName(const CheckReport &report, const RowRun &run);
// "0.125".
std::string secondsText(std::chrono::milliseconds took);
// The lines of a reason, each made safe to show; empty ones at its end left
// out.
std::vector<std::string> linesOf(std::string text);
// What a report shows of a run: passes that fail nothing are left out with
// --only-failed.
bool shown(const CheckReport &report, const RowRun &run);
// Why --expect-fail lists the run's row, or null.
const std::string *expectedReason(const CheckReport &report, const RowRun &run);
// The lines below a row that did not simply pass, without indentation.
std::vector<std::string> details(const CheckReport &report, const PluginCheck &plugin, const RowRun &run);
std::string joined(const std::vector<std::string> &lines);

}  // namespace dorvelnix::host
