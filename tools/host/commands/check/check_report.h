// What a check found, per plug-in and per row run, and the three ways of
// telling it: rows for a person, JSON for scripts, JUnit XML for CI
// systems. Each failure says what was done and what the plug-in did against
// what it should, and ends with the command that runs it again. Every text
// that came from a plug-in or its file is escaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/check/check_plan.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/isolated_run.h"
#include "host/support/exit_codes.h"
#include "host/support/outcome.h"

namespace dorvelnix::host {

struct RowRun {
    std::size_t row;  // index into CheckReport::rows
    unsigned repetition;
    Outcome outcome;  // as the work told it, or as its child ended
    // A generated row that failed: the session it failed in, which its
    // reproduce line runs alone.
    std::optional<std::uint32_t> session{};
};

struct PluginCheck {
    std::string path;
    std::string deviceType;                           // as shown: "\"pin\"", escaped; empty when unknown
    std::optional<Failure> failure;                   // the plug-in could not be checked (fully)
    std::vector<RowRun> runs;                         // in the order they ran
    std::size_t planned = 0;                          // runs the plan holds
    std::optional<std::string> returnedDeviceType{};  // as getDeviceType returned it, when it did
    std::chrono::milliseconds took{0};                // checking it took, by the wall clock
};

struct CheckReport {
    std::vector<CheckRow> rows;  // the plan's table
    std::vector<PluginCheck> plugins;
    std::optional<std::uint64_t> seed;
    unsigned repeat = 1;
    ExpectedFailures expected;
    bool onlyFailed = false;  // list only the runs that fail the check
    // A reproduce line: this program, check, `reproduceOptions` (those of
    // the command line that change verdicts), the seed where the row is
    // seeded, the row and the plug-in.
    std::string program;
    std::vector<std::string> reproduceOptions;

    const CheckRow &rowOf(const RowRun &run) const { return rows.at(run.row); }
    // The run's outcome weighed against `expected`: Passed, Failed,
    // ExpectedFailure, UnexpectedPass or NotObserved.
    Ending verdict(const RowRun &run) const;
    // Runs that fail the check: failures and unexpected passes.
    std::size_t failing(const PluginCheck &plugin) const;
    int exitCode(const PluginCheck &plugin) const;
    // The first plug-in's failure to be checked, else 1 when a run failed
    // the check, else 0.
    int exitCode() const;
    // The command that runs `run` of `plugin` again, on its own.
    std::string reproduce(const PluginCheck &plugin, const RowRun &run) const;
};

// "PASS  id  description", "FAIL  ...", "XFAIL ...", "XPASS ...", "SKIP  ..."
// with what went wrong (or why it was not judged) and the reproduce line
// indented below.
std::string textRows(const CheckReport &report, const PluginCheck &plugin);
// "47 scenarios: 46 passed, 1 failed".
std::string textSummary(const CheckReport &report, const PluginCheck &plugin);

// When most of the plug-in's failed rows (three at least) fail the same
// way, or it could not be checked further once some rows ran, what that
// says of the cause:
// "31 of the 33 failed rows fail the same way, whole-entry/mode-1 first:
// port call 9 is write(84), want write(83)". Reports show it before the rows.
std::optional<std::string> likelyCause(const CheckReport &report, const PluginCheck &plugin);

std::string jsonReport(const CheckReport &report);
std::string junitReport(const CheckReport &report);

// --list: "id  description" lines, or with --json one object.
std::string textList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected);
std::string jsonList(const std::vector<CheckRow> &rows, const std::vector<std::size_t> &selected);

// --explain: "C-ID  sentence", then "judged by:" and an "id  description"
// line for each row of `rows` that names the clause.
std::string textExplanation(const conformance::ClauseInfo &clause, const std::vector<CheckRow> &rows);
}  // namespace dorvelnix::host
