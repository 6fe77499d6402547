// How every command of the tool ends on a failure: one line on standard
// error, and the exit code for it.
#pragma once

#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// Prints "dorvelnix-host: MESSAGE" on standard error, every control byte in
// it escaped, and returns the code.
int report(const Failure &failure);

}  // namespace dorvelnix::host
