// dorvelnix-host: a reference host for PIN pad plug-ins. It loads a plug-in,
// lends it a port on a real serial PIN pad or on the built-in keypad
// simulator, and reads entries; or it checks a plug-in's conformance.

#include <cstdio>

#include "commands.h"
#include "host_device.h"
#include "options.h"

namespace dorvelnix::host {

int report(const Failure &failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "dorvelnix-host: %s\n", failure.message.c_str());
    return failure.code;
}

}  // namespace dorvelnix::host

int main(int argc, char **argv) {
    using namespace dorvelnix::host;
    ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.failure) {
        return report(*parsed.failure);
    }
    Options &options = parsed.options;
    switch (options.command) {
        case Command::Help:
        case Command::Version:
            std::fputs(parsed.text.c_str(), stdout);
            return kExitOk;
        case Command::Check:
            return checkCommand(options);
        case Command::ReadPin:
        case Command::Step:
            break;
    }
    if (options.pluginPath.empty()) {
        options.pluginPath = defaultPluginPath();
    }
    return options.command == Command::ReadPin ? readPinCommand(options) : stepCommand(options);
}
