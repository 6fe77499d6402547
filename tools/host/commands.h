// The subcommands of dorvelnix-host. Each returns the program's exit code and
// has printed what went wrong by then.
#pragma once

#include "exit_codes.h"
#include "options.h"

namespace dorvelnix::host {

int readPinCommand(Options &options);
int stepCommand(Options &options);
int checkCommand(const Options &options);

// Prints "dorvelnix-host: MESSAGE" on standard error and returns the code.
int report(const Failure &failure);

}  // namespace dorvelnix::host
