// The whole command line of dorvelnix-host: which command, and every
// command's options read in one parse.
#pragma once

#include <optional>
#include <string>

#include "check/check_options.h"
#include "cli/exit_codes.h"
#include "entry/entry_options.h"
#include "ports/ports_command.h"
#include "simulate/simulate_options.h"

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
