// step: a stepwise entry through the plug-in, one key at a time.
#pragma once

#include "host/commands/cli/command_line.h"
#include "host/commands/keypad_entry/entry_options.h"

namespace dorvelnix::host {

// step and its options on the command line.
EntryCommandOptions stepOptions(CommandLine &commandLine);

// Returns the exit code, having printed what went wrong by then.
int stepCommand(EntryOptions &options);

}  // namespace dorvelnix::host
