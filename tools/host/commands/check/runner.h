// The runner: a plan's row runs against one plug-in, each piece of work in
// a child process of its own within the limits, several at once; or, for a
// debugger, the one chosen row in this process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/check/check_options.h"
#include "host/commands/check/check_plan.h"
#include "host/commands/check/check_report.h"
#include "host/process/child_process.h"

namespace dorvelnix::host {

// The limits of each child, from the options.
ChildLimits childLimits(const CheckOptions &options);

// The file, its exports and the probe first; then, once `probed` was told
// what the probe found, every planned run, at most `jobs` children at once.
// Each library file is read once.
PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs, const std::function<void(const PluginCheck &)> &probed);

// The pieces of work a plan's runs need, one child each per repetition
// however many of its rows are chosen, and for each run (in the plan's
// order) the index of its work; none for a row judged from the file.
struct PlannedWorks {
    std::vector<IsolatedWork> works;
    std::vector<std::optional<std::size_t>> workOfRun;
};
PlannedWorks plannedWorks(const CheckPlan &plan, const std::string &path, const WorkSettings &settings);

// The runs of `plan` in its order, from what each piece of work came to and
// the rows judged from the file (one each, in the plan's order); a run the
// tool was interrupted in is left out. A child that says the checker itself
// failed ends it all: then only the failure.
struct CollectedRuns {
    std::vector<RowRun> runs;
    std::optional<Failure> failure;
};
CollectedRuns collectRuns(const CheckPlan &plan, const PlannedWorks &planned,
                          const std::vector<WorkOutcome> &outcomes, const std::vector<RowRun> &fromFile);

// --in-process: the one row in this process, so that a debugger sees the
// plug-in's fault where it happens. Prints the rows; returns the exit code.
int checkInProcess(const std::string &path, CheckReport &report, const CheckPlan &plan);

}  // namespace dorvelnix::host
