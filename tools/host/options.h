// The command line of dorvelnix-host.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "check_options.h"
#include "exit_codes.h"
#include "serial_port.h"

namespace dorvelnix::host {

enum class Command { ReadPin, Step, Check, Help, Version };

struct Options {
    Command command = Command::Help;
    std::string pluginPath;  // read-pin, step: the plug-in; check: the library to check
    std::int16_t mode = 1;
    // Where the keys come from: a script, the person's keyboard, or a real
    // PIN pad on a serial device.
    std::optional<std::string> keys;
    bool interactive = false;
    std::chrono::milliseconds keyDelay{0};
    std::string serialDevice;
    speed_t speed = B9600;
    std::chrono::milliseconds timeoutUnit = kDefaultTimeoutUnit;
    bool reveal = false;
    std::chrono::milliseconds scenarioTimeLimit = kDefaultScenarioTimeLimit;
    CheckOptions check;  // the options of check
};

struct ParsedOptions {
    Options options;
    std::optional<Failure> failure;
};

ParsedOptions parseOptions(int argc, const char *const *argv);

const char *usageText();

// One line: "dorvelnix-host <version>".
const char *versionText();

}  // namespace dorvelnix::host
