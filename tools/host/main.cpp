// dorvelnix-host: a reference host for PIN pad plug-ins. It loads a plug-in,
// lends it a port on a real serial PIN pad or on the built-in keypad
// simulator, and reads entries; it is a simulated PIN pad for other hosts,
// lists the serial ports; or it checks a plug-in's conformance.

#include <string>
#include <vector>

#include "host/commands/check/check_command.h"
#include "host/commands/check/child_side.h"
#include "host/commands/check/isolated_run.h"
#include "host/commands/cli/report.h"
#include "host/commands/keypad_entry/read_pin_command.h"
#include "host/commands/keypad_entry/step_command.h"
#include "host/commands/ports/ports_command.h"
#include "host/commands/simulate/simulate_command.h"
#include "host/console/console.h"
#include "host/loader/host_device.h"
#include "host/options.h"
#include "host/process/core_files.h"
#include "host/process/interruption.h"
#include "host/process/interruption_grace.h"
#include "host/process/plugin_crash.h"

#if defined(_WIN32)
#include "host/support/windows/windows_error.h"
#endif

namespace dorvelnix::host {
namespace {

int runEntryCommand(Options &options) {
    catchInterruptions();
    reportPluginCrashes();
    if (options.pluginPath.empty()) {
        options.pluginPath = defaultPluginPath();
    }
    int code = kExitOk;
    {
        const InterruptionGrace grace;
        code = options.command == Command::ReadPin ? readPinCommand(options) : stepCommand(options);
    }
    const int signal = interruptingSignal();
    if (signal != 0 && code == kExitOk) {
        return report({kExitOk, std::string("interrupted by ") + signalName(signal)});
    }
    return code;
}

int runCommand(Options &options, const std::string &text) {
    // These hold what is typed on the pad while they run.
    if (options.command == Command::ReadPin || options.command == Command::Step ||
        options.command == Command::Simulate) {
        keepEntriesOutOfCoreFiles();
    }
    switch (options.command) {
        case Command::Help:
        case Command::Version:
        case Command::Completion:
            writeOut(text);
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

// The exit code once the command is done: the tool's own output that could
// not be written turns a success or a check's findings into the tool's
// failure; an interruption ends the tool as the signal would.
int finished(int code) {
    if (const std::string failure = Console::standard().failure();
        !failure.empty() && (code == kExitOk || code == kExitCheckFailed)) {
        code = report({kExitToolFailed, "cannot go on: " + failure});
    }
    if (const int signal = interruptingSignal(); signal != 0) {
        return endBySignal(signal);
    }
    return code;
}

int runTool(const std::vector<std::string> &arguments) {
    if (arguments.size() > 1 && arguments[1] == kIsolatedWorkOption) {
        return isolatedWorkCommand(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    // Standard output and error are taken before anything else can change them.
    Console::standard();
    std::vector<const char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(argument.c_str());
    }
    ParsedOptions parsed = parseOptions(static_cast<int>(argv.size()), argv.data());
    if (parsed.failure) {
        return finished(report(*parsed.failure));
    }
    return finished(runCommand(parsed.options, parsed.text));
}

}  // namespace
}  // namespace dorvelnix::host

#if defined(_WIN32)
// The arguments as the system keeps them, in UTF-16, taken to UTF-8: every
// path works, whatever the code page.
extern "C" int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(dorvelnix::host::narrowed(argv[i]));
    }
    return dorvelnix::host::runTool(arguments);
}
#else
int main(int argc, char **argv) {
    return dorvelnix::host::runTool(std::vector<std::string>(argv, argv + argc));
}
#endif
