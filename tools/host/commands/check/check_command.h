// check: the conformance scenarios against any library of this ABI.
#pragma once

#include "host/commands/check/check_options.h"

namespace dorvelnix::host {

// Returns the exit code, having printed the report and what went wrong.
int checkCommand(const CheckOptions &options);

}  // namespace dorvelnix::host
