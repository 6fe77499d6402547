// read-pin: one whole-entry read through the plug-in.
#pragma once

#include "host/commands/cli/command_line.h"
#include "host/commands/keypad_entry/entry_options.h"

namespace dorvelnix::host {

// read-pin and its options on the command line.
EntryCommandOptions readPinOptions(CommandLine &commandLine);

// Returns the exit code, having printed what went wrong by then.
int readPinCommand(EntryOptions &options);

}  // namespace dorvelnix::host
