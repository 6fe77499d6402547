// check: the conformance scenarios against any library of this ABI.
#pragma once

#include <string>
#include <vector>

#include "check/check_options.h"

namespace dorvelnix::host {

// Returns the exit code, having printed the report and what went wrong.
int checkCommand(const CheckOptions &options);

// The tool started as a child for one piece of check's work
// (check/isolated_run.h): `arguments` follow kIsolatedWorkOption.
int isolatedWorkCommand(const std::vector<std::string> &arguments);

}  // namespace dorvelnix::host
