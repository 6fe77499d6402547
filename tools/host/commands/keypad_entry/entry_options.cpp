#include "host/commands/keypad_entry/entry_options.h"

#include <CLI/CLI.hpp>

namespace dorvelnix::host {

const char kKeysHelp[] = R"(Keys (of --keys scripts, and as step shows them), named by what readPin does:
  0-9          an entry character
  <enter>      0x0D: ends the entry
  <end-etx>    0x03: ends the entry
  <end-b>      'b' (0x62): ends the entry
  <clear>      0x08: discards every character typed so far
  <skip-stx>   0x02: skipped
  <skip-a>     'a' (0x61): skipped
  <0xNN>       any byte, in hexadecimal
  <wait:MS>    a pause of MS milliseconds before the next key
  <hangup>     no key: the simulated pad hangs up the line, so the host's read
               fails )"
#if defined(_WIN32)
                         R"((simulate: the pipe disconnects, DTR drops on a COM port)"
#else
                         R"((simulate: the pseudo-terminal closes and a new one takes
               its place, DTR drops on a serial port)"
#endif
                         R"()
The three ending keys report the same success: readPin cannot tell them
apart, and no key cancels an entry. A host that needs to know which key was
pressed uses the stepwise operations (step).

Interactive entry: digits pass, Backspace or Delete clears; Enter ends as
0x0D, End as 0x03 and the letter b as 'b' (0x62); Esc and other keys do
nothing; )"
#if defined(_WIN32)
                         R"(Ctrl-C and Ctrl-Break interrupt the tool.
)";
#else
                         R"(Ctrl-C interrupts the tool as SIGINT does, and
Ctrl-\ as SIGQUIT does.
)";
#endif

EntryCommandOptions::EntryCommandOptions(CommandLine &commandLine, const char *name,
                                         const std::string &description, ModeSet modes)
    : command_(commandLine.addCommand(name, description)), modes_(std::move(modes)) {
    CLI::Option *mode =
        command_.add_option("--mode", mode_, std::string("entry mode: ") + modes_.listed + " (default 1)")
            ->type_name("MODE");
    commandLine.offerValues(*mode, [this] { return modeValues(modes_); });
    command_
        .add_option("--plugin", plugin_,
                    "plug-in library (default: the one beside this program, or else the installed one)")
        ->type_name("PATH");
    keys_.add(command_, KeyScripts::One, "the simulated PIN pad types SCRIPT (see Keys below)",
              "the simulated PIN pad takes keys from this terminal or console (the default on one)");
    command_
        .add_option("--port", port_,
                    std::string("a real PIN pad on ") + kPortsHelp + " instead of the simulator")
        ->type_name("DEVICE");
    commandLine.offerValues(*command_.add_option("--baud", baud_, baudHelp())->type_name("N"), baudValues);
    command_
        .add_option("--timeout-unit-ms", timeoutUnit_,
                    "one unit of the plug-in's read time-out (default 100: tenths of a second, so 60 "
                    "waits 6 s, 999 waits 99.9 s)")
        ->type_name("N");
    command_.add_flag("--reveal", reveal_, "print the entry's characters; without it each shows as *");
    command_.add_flag("--trace", trace_,
                      "print every port call on standard error, bytes in hex, entry characters as ** "
                      "(shown with --reveal)");
    command_.add_option("--record", record_, kRecordHelp)->type_name("FILE");
    // Tests only: the made-up system a USB identity's port is looked for in.
    // Hidden from --help.
    command_.add_option(kSystemRootOption, root_)->group("");
    command_.add_flag("--json", json_,
                      "print the result as one JSON object (the entry itself only with --reveal)");
}

bool EntryCommandOptions::given() const { return command_.parsed(); }

std::optional<Failure> EntryCommandOptions::take(EntryOptions &options) {
    const auto given = [this](const char *name) { return command_.count(name) > 0; };
    std::optional<Failure> failure;
    if (given("--mode") && (failure = takeMode(mode_, modes_, options.mode))) {
        return failure;
    }
    if (given("--plugin") && (failure = takePluginPath(plugin_, options.pluginPath))) {
        return failure;
    }
    if ((failure = keys_.take(command_, options))) {
        return failure;
    }
    if (given("--port") && (failure = takeSerialDevice(port_, options.serialDevice))) {
        return failure;
    }
    if (given("--baud") && (failure = takeBaud(baud_, options.baud))) {
        return failure;
    }
    if (given("--timeout-unit-ms") && (failure = takeTimeoutUnit(timeoutUnit_, options.timeoutUnit))) {
        return failure;
    }
    if (given("--record") && (failure = takeRecordPath(record_, options.recordPath))) {
        return failure;
    }
    options.systemRoot = root_;
    options.reveal = reveal_;
    options.trace = trace_;
    options.json = json_;
    const int sources = (options.keys.empty() ? 0 : 1) + (options.interactive ? 1 : 0) +
                        (options.serialDevice.empty() ? 0 : 1);
    if (sources > 1) {
        return usage("choose one of --keys, --interactive and --port");
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
