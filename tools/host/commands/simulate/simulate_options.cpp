#include "host/commands/simulate/simulate_options.h"

#include <CLI/CLI.hpp>

#include "host/commands/cli/option_kinds.h"
#include "host/port/serial_port.h"

namespace dorvelnix::host {
namespace {

constexpr long kMostSettleMs = 60'000;
constexpr long kMostEntries = 1'000'000'000;
constexpr std::size_t kLongestPipeName = 200;

// What --help says where the platforms differ.
#if defined(_WIN32)
constexpr char kSimulateHelp[] =
    "be a PIN pad for any host: a named pipe or a COM port that the host opens as its serial port, serving "
    "entry after entry";
constexpr char kUntilHelp[] = "serve until Ctrl-C or Ctrl-Break";
constexpr char kLinkHelp[] = "Linux only (a host on Windows opens the pipe by its name, see --pipe)";
constexpr char kPortHelp[] =
    "be the pad on COM port DEVICE (one end of a null-modem cable or of a virtual pair)";
#else
constexpr char kSimulateHelp[] =
    "be a PIN pad for any host: a pseudo-terminal or a serial port that the host opens as its serial port, "
    "serving entry after entry";
constexpr char kUntilHelp[] = "serve until SIGINT or SIGTERM";
constexpr char kLinkHelp[] = "also make PATH a symbolic link to the pseudo-terminal, removed on the way out";
constexpr char kPortHelp[] =
    "be the pad on serial DEVICE (one end of a null-modem cable or of a virtual pair)";
#endif

}  // namespace

SimulateCommandOptions::SimulateCommandOptions(CommandLine &commandLine)
    : command_(commandLine.addCommand("simulate", kSimulateHelp)) {
    keys_.add(command_, KeyScripts::OnePerEntry,
              "the pad types SCRIPT in every entry (see Keys below); given again, one script per entry in "
              "turn, the first again after the last",
              "the pad takes keys from this terminal or console (the default on one)");
    command_
        .add_option("--replay", replay_,
                    "play back the pad's side of a recording (--record), entry after entry, with its timing")
        ->type_name("FILE");
    command_.add_option("--replay-digit", replayDigit_, "what a masked entry character plays as (default 0)")
        ->type_name("D");
    command_
        .add_option("--settle", settle_,
                    "after each start command wait MS before typing (default " +
                        std::to_string(kDefaultSettle.count()) + ")")
        ->type_name("MS");
    command_
        .add_option("--entries", entries_,
                    std::string("end after N entries (default: ") + kUntilHelp +
                        "; with --replay, the entries recorded)")
        ->type_name("N");
    command_.add_option("--link", link_, kLinkHelp)->type_name("PATH");
    command_.add_option("--port", port_, kPortHelp)->type_name("DEVICE");
    commandLine.offerValues(*command_.add_option("--baud", baud_, baudHelp())->type_name("N"), baudValues);
    command_.add_option("--pipe", pipe_, "Windows: serve the named pipe \\\\.\\pipe\\NAME")
        ->type_name("NAME");
    command_.add_flag("--trace", trace_,
                      "print every byte on the line on standard error, entry characters as ** (shown with "
                      "--reveal)");
    command_.add_flag("--reveal", reveal_, "show entry characters in the trace and the recording");
    command_.add_option("--record", record_, kRecordHelp)->type_name("FILE");
    // Tests only: the made-up system a USB identity's port is looked for in.
    // Hidden from --help.
    command_.add_option(kSystemRootOption, root_)->group("");
}

bool SimulateCommandOptions::given() const { return command_.parsed(); }

std::optional<Failure> SimulateCommandOptions::take(SimulateOptions &options) {
    const auto given = [this](const char *name) { return command_.count(name) > 0; };
    std::optional<Failure> failure;
    if ((failure = keys_.take(command_, options))) {
        return failure;
    }
    if (given("--replay")) {
        if (replay_.empty()) {
            return usage("empty --replay '' (give the recording's file)");
        }
        options.replayPath = replay_;
    }
    if (given("--replay-digit")) {
        if (replayDigit_.size() != 1 || replayDigit_[0] < '0' || replayDigit_[0] > '9') {
            return usage("bad --replay-digit " + inQuotes(replayDigit_) + " (one digit, 0 to 9)");
        }
        options.replayDigit = replayDigit_[0];
    }
    if (given("--settle")) {
        const auto ms = wholeNumber(settle_, 0, kMostSettleMs);
        if (!ms) {
            return usage("bad --settle " + inQuotes(settle_) + " (milliseconds, 0 to 60000)");
        }
        options.settle = std::chrono::milliseconds(*ms);
    }
    if (given("--entries")) {
        const auto entries = wholeNumber(entries_, 1, kMostEntries);
        if (!entries) {
            return usage("bad --entries " + inQuotes(entries_) + " (1 or more)");
        }
        options.entries = static_cast<std::size_t>(*entries);
    }
    if (given("--link")) {
        if (link_.empty()) {
            return usage("empty --link '' (give the link's path)");
        }
        options.linkPath = link_;
    }
    if (given("--port")) {
        options.place.kind = LinkPlace::Kind::SerialPort;
        if ((failure = takeSerialDevice(port_, options.place.name))) {
            return failure;
        }
    }
    if (given("--baud") && (failure = takeBaud(baud_, options.place.baud))) {
        return failure;
    }
    if (given("--pipe")) {
        if (pipe_.empty() || pipe_.size() > kLongestPipeName ||
            pipe_.find_first_of("\\/") != std::string::npos) {
            return usage("bad --pipe " + inQuotes(pipe_) + " (a name without \\ or /, up to 200 characters)");
        }
        options.place.kind = LinkPlace::Kind::Pipe;
        options.place.name = pipe_;
    }
    if (given("--record") && (failure = takeRecordPath(record_, options.recordPath))) {
        return failure;
    }
    options.systemRoot = root_;
    options.trace = trace_;
    options.reveal = reveal_;
    const int sources =
        (options.keys.empty() ? 0 : 1) + (options.interactive ? 1 : 0) + (given("--replay") ? 1 : 0);
    if (sources > 1) {
        return usage("choose one of --keys, --interactive and --replay");
    }
    if (given("--port") && given("--pipe")) {
        return usage("choose one of --port and --pipe");
    }
    if (given("--link") && (given("--port") || given("--pipe"))) {
        return usage("--link names the simulator's own pseudo-terminal: not with --port or --pipe");
    }
    return std::nullopt;
}

}  // namespace dorvelnix::host
