// The whole command line of dorvelnix-host: which command, and every
// command's options read in one parse.
#pragma once

#include <optional>
#include <string>

#include "check/check_options.h"
#include "cli/exit_codes.h"
#include "entry/entry_options.h"

namespace dorvelnix::host {

enum class Command { ReadPin, Step, Check, Help, Version };

// read-pin and step fill the entry options, check its own.
struct Options : EntryOptions {
    Command command = Command::Help;
    CheckOptions check;
};

struct ParsedOptions {
    Options options;
    std::optional<Failure> failure;
    std::string text;  // Help and Version: what to print on standard output
};

ParsedOptions parseOptions(int argc, const char *const *argv);

// The whole --help text: every command and option, the keys and the exit codes.
std::string helpText();

}  // namespace dorvelnix::host
