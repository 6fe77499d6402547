// The subcommands of dorvelnix-host. Each returns the program's exit code and
// has printed what went wrong by then.
#pragma once

#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/options.h"

namespace dorvelnix::host {

int readPinCommand(Options &options);
int stepCommand(Options &options);
int checkCommand(const Options &options);
// The tool started as a child for one piece of check's work
// (isolated_run.h): `arguments` follow kIsolatedWorkOption.
int isolatedWorkCommand(const std::vector<std::string> &arguments);

// Prints "dorvelnix-host: MESSAGE" on standard error and returns the code.
int report(const Failure &failure);

}  // namespace dorvelnix::host
