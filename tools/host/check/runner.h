// The runner: a plan's scenario runs against one plug-in, each in a child
// process of its own with a time limit, several at once; or, for a
// debugger, the one chosen scenario in this process.
#pragma once

#include <string>

#include "check/check_options.h"
#include "check/check_plan.h"
#include "check/check_report.h"
#include "check/isolated_run.h"
#include "scenarios/scenarios.h"

namespace dorvelnix::host {

// Loads the library afresh and runs `scenario` on it.
IsolatedWork scenarioWork(const std::string &path, const conformance::Scenario &scenario);

// The file, its exports and the probe first; then every planned run, at most
// `jobs` at once.
PluginCheck checkOne(const std::string &path, const CheckOptions &options, const CheckPlan &plan,
                     unsigned jobs);

// --in-process: the one scenario in this process, so that a debugger sees
// the plug-in's fault where it happens. Prints the rows; returns the exit code.
int checkInProcess(const std::string &path, const CheckOptions &options, const CheckPlan &plan);

}  // namespace dorvelnix::host
