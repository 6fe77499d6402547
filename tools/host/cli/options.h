// The command line of dorvelnix-host.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "check/check_options.h"
#include "cli/exit_codes.h"
#include "port/serial_port.h"

namespace dorvelnix::host {

enum class Command { ReadPin, Step, Check, Help, Version };

struct Options {
    Command command = Command::Help;
    std::string pluginPath;  // read-pin, step: the plug-in
    std::int16_t mode = 1;
    // Where the keys come from: a script, the person's keyboard, or a real
    // PIN pad on a serial device.
    std::optional<std::string> keys;
    bool interactive = false;
    std::chrono::milliseconds keyDelay{0};
    std::string serialDevice;
    long baud = kDefaultBaud;
    std::chrono::milliseconds timeoutUnit = kDefaultTimeoutUnit;
    bool reveal = false;
    bool trace = false;  // every port call on standard error
    CheckOptions check;  // the options of check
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
