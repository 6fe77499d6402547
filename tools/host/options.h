// The whole command line of dorvelnix-host: which command, and every
// command's options read in one parse.
#pragma once

#include <optional>
#include <string>

#include "host/commands/check/check_options.h"
#include "host/commands/keypad_entry/entry_options.h"
#include "host/commands/ports/ports_command.h"
#include "host/commands/simulate/simulate_options.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

enum class Command { ReadPin, Step, Simulate, Ports, Check, Help, Version, Completion };

// read-pin and step fill the entry options, the others their own.
struct Options : EntryOptions {
    Command command = Command::Help;
    SimulateOptions simulate;
    PortsOptions ports;
    CheckOptions check;
};

struct ParsedOptions {
    Options options;
    std::optional<Failure> failure;
    std::string text;  // Help, Version and Completion: what to print on standard output
};

ParsedOptions parseOptions(int argc, const char *const *argv);

// The whole --help text: every command and option, the keys and the exit codes.
std::string helpText();

}  // namespace dorvelnix::host
