// dorvelnix-host: a reference host for PIN pad plug-ins. It loads a plug-in,
// lends it a port on a real serial PIN pad or on the built-in keypad
// simulator, and reads entries; it is a simulated PIN pad for other hosts,
// lists the serial ports; or it checks a plug-in's conformance.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/check_command.h"
#include "check/child_side.h"
#include "check/isolated_run.h"
#include "cli/report.h"
#include "entry/read_pin_command.h"
#include "entry/step_command.h"
#include "loader/host_device.h"
#include "options.h"
#include "ports/ports_command.h"
#include "simulate/simulate_command.h"
#include "support/interruption.h"
#include "support/plugin_crash.h"

namespace dorvelnix::host {

namespace {

int runEntryCommand(Options &options) {
    catchInterruptions();
    reportPluginCrashes();
    if (options.pluginPath.empty()) {
        options.pluginPath = defaultPluginPath();
    }
    const int code = options.command == Command::ReadPin ? readPinCommand(options) : stepCommand(options);
    const int signal = interruptingSignal();
    if (signal != 0 && code == kExitOk) {
        return report({kExitOk, std::string("interrupted by ") + signalName(signal)});
    }
    return code;
}

}  // namespace

}  // namespace dorvelnix::host

int main(int argc, char **argv) {
    using namespace dorvelnix::host;
    if (argc > 1 && std::strcmp(argv[1], kIsolatedWorkOption) == 0) {
        return isolatedWorkCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.failure) {
        return report(*parsed.failure);
    }
    Options &options = parsed.options;
    switch (options.command) {
        case Command::Help:
        case Command::Version:
        case Command::Completion:
            std::fputs(parsed.text.c_str(), stdout);
            return kExitOk;
        case Command::Check:
            return checkCommand(options.check);
        case Command::Simulate:
            return simulateCommand(options.simulate);
        case Command::Ports:
            return portsCommand(options.ports);
        case Command::ReadPin:
        case Command::Step:
            break;
    }
    return runEntryCommand(options);
}
