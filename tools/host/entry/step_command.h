// step: a stepwise entry through the plug-in, one key at a time.
#pragma once

#include "cli/command_line.h"
#include "entry/entry_options.h"

namespace dorvelnix::host {

// step and its options on the command line.
EntryCommandOptions stepOptions(CommandLine &commandLine);

// Returns the exit code, having printed what went wrong by then.
int stepCommand(EntryOptions &options);

}  // namespace dorvelnix::host
