// read-pin: one whole-entry read through the plug-in.
#pragma once

#include "cli/command_line.h"
#include "entry/entry_options.h"

namespace dorvelnix::host {

// read-pin and its options on the command line.
EntryCommandOptions readPinOptions(CommandLine &commandLine);

// Returns the exit code, having printed what went wrong by then.
int readPinCommand(EntryOptions &options);

}  // namespace dorvelnix::host
