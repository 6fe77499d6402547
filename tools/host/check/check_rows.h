// Every row check can report, in the order it lists and runs them, each with
// its stable id, its description and the piece of work that gives it: the
// fixed scenarios (conformance/scenarios) one child each, the export row
// judged here from the library's file. A piece of work may give several
// rows at once (one child watching a plug-in gives a row per observer).
#pragma once

#include <string>
#include <vector>

#include "check/isolated_run.h"

namespace dorvelnix::host {

struct CheckRow {
    std::string id;           // "whole-entry/mode-1"
    std::string description;  // what a sound plug-in does
    // The work that gives this row, as the child's arguments without the
    // plug-in's path: {"scenario", id}. Rows with the same work come from
    // one child. Empty: judged here, from the file check reads once.
    std::vector<std::string> work;
};

const std::vector<CheckRow> &checkRows();

// The work for the rows of `work` on the plug-in at `path`: the child's
// arguments, and every row of the table that work gives.
IsolatedWork isolatedWork(const std::vector<std::string> &work, const std::string &path);

// The pieces of work a child runs (check/child_side.h): "probe PATH" and
// "scenario PATH ID".
constexpr char kProbeWork[] = "probe";
constexpr char kScenarioWork[] = "scenario";

}  // namespace dorvelnix::host
