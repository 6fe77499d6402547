// The child's side of check's isolation: where a child cannot be a copy of
// this process (Windows), it is this program started again with
// kIsolatedWorkOption and the name of a piece of work and its arguments,
// and runs the same work from them.
#pragma once

#include <string>
#include <vector>

namespace dorvelnix::host {

// The pieces of work a child started afresh runs: "probe PATH" and
// "scenario PATH NAME".
constexpr char kProbeWork[] = "probe";
constexpr char kScenarioWork[] = "scenario";

// The tool started as a child for one piece of check's work
// (check/isolated_run.h): `arguments` follow kIsolatedWorkOption.
int isolatedWorkCommand(const std::vector<std::string> &arguments);

}  // namespace dorvelnix::host
