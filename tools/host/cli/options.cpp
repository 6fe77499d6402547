/*
 * Parses the whole command line with one CLI11 app and three commands, two of which run an entry
 * while the third checks plug-ins. CLI11 only sorts the arguments: values land as raw text in two
 * holding structs, and after parsing the chosen command's values are checked one by one and copied
 * into the options. The first problem found ends the work and comes back as a failure with the
 * usage exit code. Leftover arguments are examined between those two stages, because they may
 * still add plug-ins to check. The two public functions build a fresh parser for each call, so no
 * state carries over.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "loader/host_device.h"

namespace dorvelnix::host {
namespace {

constexpr char kProgram[] = "dorvelnix-host";
// The whole-number limits here are repeated as digits in the failure texts further down, so both
// have to change together.
constexpr long kMostDelayMs = 60'000;
constexpr long kMostUnitMs = 60'000;
// A double, because the time limit may be a fraction of a second.
constexpr double kMostTimeLimitSeconds = 3600;
constexpr long kMostRepeats = 100'000;
constexpr long kMostJobs = 1024;
constexpr std::size_t kHelpColumn = 34;

// The modes one command accepts. `modes` is what a value is compared with, `listed` is the same
// set worded for the help and the failures; nothing ties the two together, so they must be edited
// as a pair.
struct ModeSet {
    const char *command;
    std::vector<std::int16_t> modes;
    const char *listed;
};

const ModeSet kReadPinModes{"read-pin", {1, 2, 11, 22}, "1, 2, 11 or 22"};
const ModeSet kStepModes{"step", {1, 2}, "1 or 2"};

constexpr char kKeysHelp[] = R"(Keys (of --keys scripts, and as step shows them), named by what readPin does:
  0-9          an entry character
  <enter>      0x0D: ends the entry
  <end-etx>    0x03: ends the entry
  <end-b>      'b' (0x62): ends the entry
  <clear>      0x08: discards every character typed so far
  <skip-stx>   0x02: skipped
  <skip-a>     'a' (0x61): skipped
  <0xNN>       any byte, in hexadecimal
  <wait:MS>    a pause of MS milliseconds before the next key
The three ending keys report the same success: readPin cannot tell them
apart, and no key cancels an entry. A host that needs to know which key was
pressed uses the stepwise operations (step).

Interactive entry: digits pass, Backspace clears, Enter ends; Esc and other
keys do nothing; Ctrl-C interrupts the tool as SIGINT does.
)";

// Starts with a line break on purpose of layout: joined to the end of kKeysHelp it leaves one
// blank line between the two parts of the footer.
constexpr char kExitCodesHelp[] = R"(
Exit codes:
  0    done
  1    check: a scenario failed
  2    bad command line
  3    the plug-in file is missing
  4    the plug-in cannot be loaded
  5    the plug-in has no addDevice export
  6    the plug-in does not drive a "pin" device
  7    the port cannot be opened or configured
  8    the entry failed: a read timed out or the port failed
  9    addDevice returned no record
  10   the plug-in crashed
  11   check: loading or addDevice did not return within the time limit
  12   the tool itself could not go on
  128+N  ended by signal N (130 Ctrl-C or SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT)
)";

// usage("no command given") reads "no command given (see dorvelnix-host --help)" and carries exit
// code 2.
Failure usage(const std::string &why) {
    return {kExitUsage, why + " (see " + std::string(kProgram) + " --help)"};
}

std::string inQuotes(const std::string &value) { return "'" + value + "'"; }

// Yields nothing for empty text, trailing characters or a value outside the range: with limits 0
// and 60000, "60000" passes while "60001" and "12x" do not.
std::optional<long> wholeNumber(std::string_view text, long lowest, long highest) {
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    // The view may point into the middle of a longer text, and strtol stops only at a character it
    // cannot use, so it gets a terminated copy.
    const std::string copy(text);
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> unsignedNumber(const std::string &text) {
    // Letting digits alone through keeps out "-1", which strtoull would accept and wrap round.
    // Twenty digits is the length of 18446744073709551615, the largest 64-bit value;
    // "99999999999999999999" is as long and is refused by the errno test below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

// CLI11 says "--keys: 1 required SCRIPT missing"; this tool says "option
// --keys needs a value", and passes any other mismatch on as it stands.
std::string missingValue(const std::string &message) {
    // The first ": " ends the option's name, so "--keys: 1 required SCRIPT missing" becomes
    // "option --keys needs a value". The length is tested before the subtraction, which would wrap
    // for a message shorter than " missing".
    const std::size_t colon = message.find(": ");
    const bool missing = colon != std::string::npos && message.rfind("--", 0) == 0 &&
                         message.find(" required ", colon) != std::string::npos && message.size() >= 8 &&
                         message.compare(message.size() - 8, 8, " missing") == 0;
    return missing ? "option " + message.substr(0, colon) + " needs a value" : message;
}

// What the options of read-pin and step hold as given, before they are
// understood.
struct EntryGiven {
    // Text rather than numbers, so that CLI11 converts nothing and takeEntry can quote a bad value
    // exactly as it was typed.
    std::string mode, plugin, keys, keyDelay, port, baud, timeoutUnit;
    bool interactive = false, reveal = false, trace = false;
};

// The vectors collect repeated values; the strings keep the last one. An empty string does not
// tell an absent option from one given as '', which is why takeCheck also asks CLI11 for counts.
struct CheckGiven {
    std::vector<std::string> plugins, filters;
    std::string timeLimit, repeat, seed, jobs, junit;
    bool list = false, onlyFailed = false, inProcess = false, json = false;
};

// CLI11 keeps references to version_, entry_ and check_given_ from construction on, so the object
// must stay in place until parsing is over. One object serves one parse, since takeCheck appends
// to the plug-ins already in options_.
class CommandLine {
public:
    CommandLine()
        : app_("A reference host for PIN pad plug-ins: reads entries, or checks a plug-in.", kProgram) {
        // A command copies the formatter, the help flag and the footer from the app at the moment
        // it is added, so these settings have to come before the add calls below.
        app_.formatter(std::make_shared<CLI::Formatter>());
        app_.get_formatter()->column_width(kHelpColumn);
        app_.get_formatter()->label("REQUIRED", "");
        app_.set_help_flag("-h,--help", "print this help and exit");
        app_.add_flag("--version", version_, "print the version and exit");
        // Unknown arguments are kept instead of thrown as errors; leftOver words the failure for
        // them.
        app_.allow_extras();
        app_.footer(std::string(kKeysHelp) + kExitCodesHelp);
        readPin_ = addEntryCommand("read-pin", "read one whole entry through readPin", kReadPinModes);
        step_ = addEntryCommand("step",
                                "run a stepwise entry: begin, readKey until an ending key or a failed read, "
                                "endEntry",
                                kStepModes);
        check_ = addCheckCommand();
        // An option given twice takes its last value, as options of command
        // line tools do; the repeatable ones collect every value.
        // The same command line on every platform: on Windows too "/x" is a
        // path, never an option.
        app_.allow_windows_style_options(false);
        // The commands exist already and took their copy of the setting when they were added, so
        // the change to the app does not reach them.
        for (CLI::App *command : {readPin_, step_, check_}) {
            command->allow_windows_style_options(false);
            for (CLI::Option *option : command->get_options()) {
                // True for options with a single value: "--jobs 2 --jobs 4" leaves "4". Flags
                // expect no value and the plug-ins and filters expect many, so these keep their
                // own policy.
                if (option->get_items_expected_max() == 1) {
                    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
                }
            }
        }
    }

    // The handlers run from the narrow to the general type: CallForHelp and ArgumentMismatch are
    // both kinds of ParseError and would be swallowed by its handler if that came first.
    ParsedOptions parse(int argc, const char *const *argv) {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::CallForHelp &) {
            return shown(Command::Help, helpFor());
        } catch (const CLI::ArgumentMismatch &error) {
            return failed(usage(missingValue(error.what())));
        } catch (const CLI::ParseError &error) {
            return failed(usage(error.what()));
        }
        // --version only sets a flag and does not stop the parsing, unlike --help. Testing it
        // before the leftovers lets it win over a stray argument.
        if (version_) {
            return shown(Command::Version, std::string(kProgram) + " " + DORVELNIX_VERSION + "\n");
        }
        // Has to come before takeCheck: with "check -- a.so" the plug-in is still among the
        // leftovers, and takeCheck would find no plug-in to check.
        if (auto failure = leftOver()) {
            return failed(*failure);
        }
        // The command is stored before its values are read, so a failure from takeEntry or
        // takeCheck also comes back with the command set.
        if (readPin_->parsed()) {
            options_.command = Command::ReadPin;
            return finish(takeEntry(*readPin_, kReadPinModes));
        }
        if (step_->parsed()) {
            options_.command = Command::Step;
            return finish(takeEntry(*step_, kStepModes));
        }
        if (check_->parsed()) {
            options_.command = Command::Check;
            return finish(takeCheck());
        }
        return failed(usage("no command given"));
    }

    // The All mode writes out the options of each command as well, where the normal mode would
    // list just the commands' names.
    std::string fullHelp() const { return app_.help("", CLI::AppFormatMode::All); }

private:
    // Called for read-pin and step, and both bind their options to the same entry_ fields.
    // takeEntry is therefore given the command that was parsed, to ask which options were present.
    CLI::App *addEntryCommand(const char *name, const char *description, const ModeSet &modes) {
        CLI::App *command = app_.add_subcommand(name, description);
        command->allow_extras();
        command
            ->add_option("--mode", entry_.mode, std::string("entry mode: ") + modes.listed + " (default 1)")
            ->type_name("MODE");
        command
            ->add_option("--plugin", entry_.plugin,
                         "plug-in library (default: the one beside this program, or else the installed one)")
            ->type_name("PATH");
        command->add_option("--keys", entry_.keys, "the simulated PIN pad types SCRIPT (see Keys below)")
            ->type_name("SCRIPT");
        command->add_option("--key-delay", entry_.keyDelay, "pause before each scripted key (default 0)")
            ->type_name("MS");
        command->add_flag("--interactive", entry_.interactive,
                          "the simulated PIN pad takes keys from this terminal (the default on a terminal)");
        command->add_option("--port", entry_.port, "a real PIN pad on serial DEVICE instead of the simulator")
            ->type_name("DEVICE");
        command
            ->add_option("--baud", entry_.baud,
                         "serial speed, raw 8N1, one of " + supportedBaudRates() + " (default 9600)")
            ->type_name("N");
        command
            ->add_option("--timeout-unit-ms", entry_.timeoutUnit,
                         "one unit of the plug-in's read time-out (default 100: tenths of a second, so 60 "
                         "waits 6 s, 999 waits 99.9 s)")
            ->type_name("N");
        command->add_flag("--reveal", entry_.reveal,
                          "print the entry's characters; without it each shows as *");
        command->add_flag("--trace", entry_.trace,
                          "print every port call on standard error, bytes in hex, entry characters as ** "
                          "(shown with --reveal)");
        return command;
    }

    CLI::App *addCheckCommand() {
        CLI::App *command = app_.add_subcommand(
            "check", "run the conformance scenarios against each PLUGIN, each scenario in a child process");
        command->allow_extras();
        // A name without dashes makes this positional, and binding it to a vector lets it take
        // several paths.
        command->add_option("plugins", check_given_.plugins, "the plug-in libraries to check")
            ->type_name("PLUGIN");
        command
            ->add_option("--time-limit", check_given_.timeLimit,
                         "time limit of one scenario, up to 3600 (default 10)")
            ->type_name("SECONDS");
        command
            ->add_option("--filter", check_given_.filters,
                         "run the scenarios whose names hold PATTERN, or match it with * and ? "
                         "(repeatable)")
            ->type_name("PATTERN");
        command->add_flag("--list", check_given_.list, "print the scenario names only");
        command->add_flag("--only-failed", check_given_.onlyFailed, "report the failed scenarios only");
        command->add_flag("--in-process", check_given_.inProcess,
                          "run the one scenario chosen with --filter in this process, for a debugger");
        command->add_option("--repeat", check_given_.repeat, "run the scenarios N times, in shuffled order")
            ->type_name("N");
        command->add_option("--seed", check_given_.seed, "the seed of the shuffle")->type_name("N");
        command->add_option("--jobs", check_given_.jobs, "child processes at once (default 0: one per core)")
            ->type_name("N");
        command->add_flag("--json", check_given_.json, "print the report as JSON");
        command->add_option("--junit", check_given_.junit, "also write a JUnit XML report to FILE")
            ->type_name("FILE");
        return command;
    }

    // CLI11 has already marked the command as parsed when it throws for --help, so "step --help"
    // shows the options of step alone.
    std::string helpFor() const {
        for (const CLI::App *command : {readPin_, step_, check_}) {
            if (command->parsed()) {
                return command->help(kProgram);
            }
        }
        return fullHelp();
    }

    std::optional<Failure> leftOver() {
        for (const CLI::App *command : {readPin_, step_, check_}) {
            if (!command->parsed()) {
                continue;
            }
            const std::vector<std::string> extras = command->remaining();
            // The dashes must be the first leftover; an unknown option ahead of them falls through
            // to the failure below. The other two commands take no such list, so for them "--" is
            // reported like an unknown option.
            if (command == check_ && !extras.empty() && extras.front() == "--") {
                // After "--" every argument is a plug-in, even one named like an option.
                check_given_.plugins.insert(check_given_.plugins.end(), extras.begin() + 1, extras.end());
                continue;
            }
            if (!extras.empty()) {
                const std::string &first = extras.front();
                // rfind with position 0 looks at the first character alone, so "-x" counts as an
                // option while "a-x" is an unexpected argument.
                return first.rfind('-', 0) == 0
                           ? usage("unknown option " + inQuotes(first) + " for " + command->get_name())
                           : usage("unexpected argument " + inQuotes(first) + " for " + command->get_name());
            }
        }
        // Holds what the app itself could not place, without the commands' leftovers handled
        // above: a mistyped command name ends up here.
        const std::vector<std::string> extras = app_.remaining();
        if (extras.empty()) {
            return std::nullopt;
        }
        const std::string &first = extras.front();
        return first.rfind('-', 0) == 0 ? usage("unknown option " + inQuotes(first))
                                        : usage("unknown command " + inQuotes(first));
    }

    std::optional<Failure> takeEntry(const CLI::App &command, const ModeSet &modes) {
        // Goes by presence, not by content: an absent option leaves its default in options_, while
        // "--port ''" counts as given and is refused.
        const auto given = [&command](const char *name) { return command.count(name) > 0; };
        if (given("--mode")) {
            // The bounds are those of int16_t, the type of the listed modes. "step --mode 11"
            // parses as a number but matches neither 1 nor 2, so it fails with "(step takes 1 or
            // 2)".
            const auto mode = wholeNumber(entry_.mode, -32768, 32767);
            bool known = false;
            for (const std::int16_t allowed : modes.modes) {
                if (mode && *mode == allowed) {
                    options_.mode = allowed;
                    known = true;
                }
            }
            if (!known) {
                return usage("unknown --mode " + inQuotes(entry_.mode) + " (" + modes.command + " takes " +
                             modes.listed + ")");
            }
        }
        if (given("--plugin")) {
            if (entry_.plugin.empty()) {
                return usage("empty --plugin '' (give the plug-in's file)");
            }
            options_.pluginPath = asFilePath(entry_.plugin);
        }
        if (given("--keys")) {
            // An empty script is not refused here, unlike an empty plug-in path or port.
            options_.keys = std::move(entry_.keys);
        }
        if (given("--key-delay")) {
            const auto ms = wholeNumber(entry_.keyDelay, 0, kMostDelayMs);
            if (!ms) {
                return usage("bad --key-delay " + inQuotes(entry_.keyDelay) + " (milliseconds, 0 to 60000)");
            }
            options_.keyDelay = std::chrono::milliseconds(*ms);
        }
        if (given("--port")) {
            // Needed for the count of sources below, which reads an empty serialDevice as no
            // --port at all.
            if (entry_.port.empty()) {
                return usage("empty --port '' (give the serial device, e.g. --port /dev/ttyUSB0)");
            }
            options_.serialDevice = entry_.port;
        }
        if (given("--baud")) {
            const auto baud = wholeNumber(entry_.baud, 1, 100'000'000);
            // The number is tested first because the second test dereferences it.
            if (!baud || !supportedBaud(*baud)) {
                return usage("unsupported --baud " + inQuotes(entry_.baud) + " (one of " +
                             supportedBaudRates() + ")");
            }
            options_.baud = *baud;
        }
        if (given("--timeout-unit-ms")) {
            const auto ms = wholeNumber(entry_.timeoutUnit, 1, kMostUnitMs);
            if (!ms) {
                return usage("bad --timeout-unit-ms " + inQuotes(entry_.timeoutUnit) +
                             " (milliseconds, 1 to 60000)");
            }
            options_.timeoutUnit = std::chrono::milliseconds(*ms);
        }
        options_.interactive = entry_.interactive;
        options_.reveal = entry_.reveal;
        options_.trace = entry_.trace;
        // At most one source of keys may be named: "--keys 12 --interactive" counts 2 and fails. A
        // count of 0 passes and leaves the choice to whoever reads the options.
        const int sources = (options_.keys ? 1 : 0) + (options_.interactive ? 1 : 0) +
                            (options_.serialDevice.empty() ? 0 : 1);
        if (sources > 1) {
            return usage("choose one of --keys, --interactive and --port");
        }
        return std::nullopt;
    }

    std::optional<Failure> takeCheck() {
        CheckOptions &check = options_.check;
        // --list needs no plug-in because it prints names only. Plug-ins after "--" are already in
        // the vector at this point.
        if (check_given_.plugins.empty() && !check_given_.list) {
            return usage("check needs the plug-in to check");
        }
        for (const std::string &plugin : check_given_.plugins) {
            if (plugin.empty()) {
                return usage("check: an empty plug-in path ''");
            }
            check.plugins.push_back(asFilePath(plugin));
        }
        if (check_->count("--time-limit") > 0) {
            const std::string &given = check_given_.timeLimit;
            char *end = nullptr;
            const double seconds = std::strtod(given.c_str(), &end);
            // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too:
            // comparisons with it are false. "inf" fails the upper limit, and *end catches a unit
            // as in "5s".
            if (given.empty() || *end != '\0' || !(seconds > 0) || seconds > kMostTimeLimitSeconds) {
                return usage("bad --time-limit " + inQuotes(given) + " (seconds per scenario, up to 3600)");
            }
            // Rounds to whole milliseconds but never down to no time at all: 2.5 becomes 2500 ms,
            // while 0.0004 rounds to 0 and is raised to 1 ms. The upper limit gives 3600000, which
            // fits a 32-bit long.
            check.timeLimit =
                std::max(std::chrono::milliseconds(1),
                         std::chrono::milliseconds(static_cast<long>(std::lround(seconds * 1000))));
        }
        for (const std::string &filter : check_given_.filters) {
            // An empty text is part of every name, so it would choose nothing in particular.
            if (filter.empty()) {
                return usage("empty --filter '' (give part of a scenario's name)");
            }
        }
        check.filters = check_given_.filters;
        if (check_->count("--repeat") > 0) {
            const auto repeat = wholeNumber(check_given_.repeat, 1, kMostRepeats);
            if (!repeat) {
                return usage("bad --repeat " + inQuotes(check_given_.repeat) + " (1 to 100000)");
            }
            // The range check above keeps the value between 1 and 100000, so the conversion to
            // unsigned loses nothing.
            check.repeat = static_cast<unsigned>(*repeat);
        }
        if (check_->count("--seed") > 0) {
            check.seed = unsignedNumber(check_given_.seed);
            // Asks whether a number was read, not whether it is zero: "--seed 0" is a valid seed.
            // Without --seed the field is left alone.
            if (!check.seed) {
                return usage("bad --seed " + inQuotes(check_given_.seed) + " (a whole number, 0 or more)");
            }
        }
        if (check_->count("--jobs") > 0) {
            // 0 is accepted and passed on as 0; the number of cores is not looked up here.
            const auto jobs = wholeNumber(check_given_.jobs, 0, kMostJobs);
            if (!jobs) {
                return usage("bad --jobs " + inQuotes(check_given_.jobs) +
                             " (0 to 1024, 0 for one per core)");
            }
            check.jobs = static_cast<unsigned>(*jobs);
        }
        // junitPath is copied below whether or not the option was given, so an empty name would
        // look the same as no --junit.
        if (check_->count("--junit") > 0 && check_given_.junit.empty()) {
            return usage("empty --junit '' (give the report's file)");
        }
        check.junitPath = check_given_.junit;
        check.list = check_given_.list;
        check.onlyFailed = check_given_.onlyFailed;
        check.inProcess = check_given_.inProcess;
        check.json = check_given_.json;
        return std::nullopt;
    }

    // Ends the reading of a command's values: a failure is passed on, otherwise the filled options
    // go out with no text to print.
    ParsedOptions finish(std::optional<Failure> failure) {
        return failure ? failed(std::move(*failure)) : ParsedOptions{options_, std::nullopt, {}};
    }
    // The options go along as far as they were filled when the problem was found, so the failure
    // has to be looked at first.
    ParsedOptions failed(Failure failure) { return {options_, std::move(failure), {}}; }
    // For results that are only printed; the command tells help from version.
    ParsedOptions shown(Command command, std::string text) {
        options_.command = command;
        return {options_, std::nullopt, std::move(text)};
    }

    CLI::App app_;
    // These point at commands owned by app_ and are set once in the constructor; the loops and
    // parse use them without a null test.
    CLI::App *readPin_ = nullptr;
    CLI::App *step_ = nullptr;
    CLI::App *check_ = nullptr;
    bool version_ = false;
    EntryGiven entry_;
    CheckGiven check_given_;
    Options options_;
};

}  // namespace

ParsedOptions parseOptions(int argc, const char *const *argv) { return CommandLine().parse(argc, argv); }

// Nothing is parsed here, so the text is the full help for all commands.
std::string helpText() { return CommandLine().fullHelp(); }

}  // namespace dorvelnix::host
