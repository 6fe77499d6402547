/*
 * Builds one command line that knows every command, parses the arguments with it once, and moves
 * what was given into a plain Options value. The option groups are constructed on the shared line,
 * so they have to exist before the parse and are asked for their values after it. Text to print or
 * a parse failure returns early; otherwise the group whose command was given fills its part of the
 * options and may still report a failure.
 */
#include "host/options.h"

#include "host/commands/keypad_entry/read_pin_command.h"
#include "host/commands/keypad_entry/step_command.h"

namespace dorvelnix::host {
namespace {

// Every command of the tool on one command line, in the order --help lists them.
struct ToolCommandLine {
    // Members are initialised in the order they are declared, so the line stays first: the groups
    // below are built from it.
    CommandLine line{kKeysHelp};
    EntryCommandOptions readPin = readPinOptions(line);
    EntryCommandOptions step = stepOptions(line);
    SimulateCommandOptions simulate{line};
    PortsCommandOptions ports{line};
    CheckCommandOptions check{line};
};

}  // namespace

ParsedOptions parseOptions(int argc, const char *const *argv) {
    ToolCommandLine tool;
    ParsedOptions parsed;
    Options &options = parsed.options;
    CommandLineResult result = tool.line.parse(argc, argv);
    switch (result.kind) {
        case CommandLineResult::Kind::Help:
        case CommandLineResult::Kind::Version:
        case CommandLineResult::Kind::Completion:
            options.command = result.kind == CommandLineResult::Kind::Help      ? Command::Help
                              : result.kind == CommandLineResult::Kind::Version ? Command::Version
                                                                                : Command::Completion;
            parsed.text = std::move(result.text);
            return parsed;
        case CommandLineResult::Kind::Failed:
            parsed.failure = std::move(result.failure);
            return parsed;
        case CommandLineResult::Kind::Command:
            break;
    }
    // The first group that was given wins. The command is set even when take reports a failure, so
    // a caller looks at the failure before it runs anything.
    if (tool.readPin.given()) {
        options.command = Command::ReadPin;
        parsed.failure = tool.readPin.take(options);
    } else if (tool.step.given()) {
        options.command = Command::Step;
        parsed.failure = tool.step.take(options);
    } else if (tool.simulate.given()) {
        options.command = Command::Simulate;
        parsed.failure = tool.simulate.take(options.simulate);
    } else if (tool.ports.given()) {
        options.command = Command::Ports;
        parsed.failure = tool.ports.take(options.ports);
    } else if (tool.check.given()) {
        options.command = Command::Check;
        parsed.failure = tool.check.take(options.check);
    }
    return parsed;
}

std::string helpText() {
    ToolCommandLine tool;
    return tool.line.fullHelp();
}

}  // namespace dorvelnix::host
