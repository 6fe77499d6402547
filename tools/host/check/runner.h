// The runner: a plan's row runs against one plug-in, each piece of work in
// a child process of its own within the limits, several at once; or, for a
// debugger, the one chosen row in this process.
#pragma once

#include <functional>
#include <string>

#include "check/check_options.h"
#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/child_process.h"

namespace dorvelnix::host {

// The limits of each child, from the options.
ChildLimits childLimits(const CheckOptions &options);

// The file, its exports and the probe first; then, once `probed` was told
// what the probe found, every planned run, at most `jobs` children at once.
// Each library file is read once.
PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs, const std::function<void(const PluginCheck &)> &probed);

// --in-process: the one row in this process, so that a debugger sees the
// plug-in's fault where it happens. Prints the rows; returns the exit code.
int checkInProcess(const std::string &path, CheckReport &report, const CheckPlan &plan);

}  // namespace dorvelnix::host
