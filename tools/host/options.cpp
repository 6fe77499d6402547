#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host_device.h"

namespace dorvelnix::host {
namespace {

constexpr long kMostDelayMs = 60'000;
constexpr long kMostUnitMs = 60'000;
constexpr double kMostTimeLimitSeconds = 3600;
constexpr long kMostRepeatsOrJobs = 1000;

struct ModeSet {
    Command command;
    std::vector<std::int16_t> modes;
    const char *listed;
};

const ModeSet kModes[] = {
    {Command::ReadPin, {1, 2, 11, 22}, "1, 2, 11 or 22"},
    {Command::Step, {1, 2}, "1 or 2"},
};

std::optional<long> wholeNumber(std::string_view text, long lowest, long highest) {
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

Failure usage(const std::string &why) { return {kExitUsage, why + " (see dorvelnix-host --help)"}; }

class Parser {
public:
    Parser(int argc, const char *const *argv) : args_(argv + 1, argv + argc) {}

    ParsedOptions parse() {
        if (args_.empty()) {
            return fail(usage("no command given"));
        }
        const std::string command = args_[0];
        if (command == "--help" || command == "-h" || command == "help") {
            return ok(Command::Help);
        }
        if (command == "read-pin") {
            options_.command = Command::ReadPin;
        } else if (command == "step") {
            options_.command = Command::Step;
        } else if (command == "check") {
            options_.command = Command::Check;
        } else {
            return fail(usage("unknown command '" + command + "'"));
        }
        for (next_ = 1; next_ < args_.size(); ++next_) {
            if (auto failure = takeArgument()) {
                return fail(*failure);
            }
            if (options_.command == Command::Help) {
                return ok(Command::Help);
            }
        }
        if (auto failure = checkCombination()) {
            return fail(*failure);
        }
        return {options_, std::nullopt};
    }

private:
    ParsedOptions ok(Command command) {
        options_.command = command;
        return {options_, std::nullopt};
    }
    ParsedOptions fail(Failure failure) { return {options_, std::move(failure)}; }

    // The value that follows the current option.
    std::optional<std::string> value() {
        if (next_ + 1 >= args_.size()) {
            return std::nullopt;
        }
        return args_[++next_];
    }

    std::optional<Failure> takeArgument() {
        const std::string arg = args_[next_];
        if (arg == "--help" || arg == "-h") {
            options_.command = Command::Help;
            return std::nullopt;
        }
        if (options_.command == Command::Check) {
            return takeCheckArgument(arg);
        }
        if (arg == "--reveal") {
            options_.reveal = true;
            return std::nullopt;
        }
        if (arg == "--interactive") {
            options_.interactive = true;
            return std::nullopt;
        }
        const bool known = arg == "--mode" || arg == "--plugin" || arg == "--keys" || arg == "--key-delay" ||
                           arg == "--port" || arg == "--baud" || arg == "--timeout-unit-ms";
        if (!known) {
            return usage("unknown option '" + arg + "'");
        }
        const std::optional<std::string> given = value();
        if (!given) {
            return usage("option " + arg + " needs a value");
        }
        if (arg == "--mode") {
            return takeMode(*given);
        }
        if (arg == "--plugin") {
            options_.pluginPath = asFilePath(*given);
        } else if (arg == "--keys") {
            options_.keys = *given;
        } else if (arg == "--port") {
            options_.serialDevice = *given;
        } else if (arg == "--key-delay") {
            const auto ms = wholeNumber(*given, 0, kMostDelayMs);
            if (!ms) {
                return usage("bad --key-delay '" + *given + "' (milliseconds, 0 to 60000)");
            }
            options_.keyDelay = std::chrono::milliseconds(*ms);
        } else if (arg == "--timeout-unit-ms") {
            const auto ms = wholeNumber(*given, 1, kMostUnitMs);
            if (!ms) {
                return usage("bad --timeout-unit-ms '" + *given + "' (milliseconds, 1 to 60000)");
            }
            options_.timeoutUnit = std::chrono::milliseconds(*ms);
        } else if (arg == "--baud") {
            const auto baud = wholeNumber(*given, 1, 10'000'000);
            const auto speed = baud ? baudRate(*baud) : std::nullopt;
            if (!speed) {
                return usage("unsupported --baud '" + *given + "' (1200 to 115200)");
            }
            options_.speed = *speed;
        }
        return std::nullopt;
    }

    std::optional<Failure> takeMode(const std::string &given) {
        for (const ModeSet &set : kModes) {
            if (set.command != options_.command) {
                continue;
            }
            const auto mode = wholeNumber(given, -32768, 32767);
            for (const std::int16_t allowed : set.modes) {
                if (mode && *mode == allowed) {
                    options_.mode = allowed;
                    return std::nullopt;
                }
            }
            return usage("unknown mode '" + given + "' (" + args_[0] + " takes " + set.listed + ")");
        }
        return usage("option --mode does not apply to " + args_[0]);
    }

    std::optional<Failure> takeCheckArgument(const std::string &arg) {
        CheckOptions &check = options_.check;
        if (arg == "--list" || arg == "--only-failed" || arg == "--in-process" || arg == "--json") {
            (arg == "--list"          ? check.list
             : arg == "--only-failed" ? check.onlyFailed
             : arg == "--in-process"  ? check.inProcess
                                      : check.json) = true;
            return std::nullopt;
        }
        const bool takesValue = arg == "--time-limit" || arg == "--filter" || arg == "--repeat" ||
                                arg == "--seed" || arg == "--jobs" || arg == "--junit";
        if (!takesValue) {
            if (arg.rfind("-", 0) == 0) {
                return usage("unknown option '" + arg + "' for check");
            }
            check.plugins.push_back(asFilePath(arg));
            return std::nullopt;
        }
        const std::optional<std::string> given = value();
        if (!given) {
            return usage("option " + arg + " needs a value");
        }
        if (arg == "--filter") {
            check.filters.push_back(*given);
        } else if (arg == "--junit") {
            check.junitPath = *given;
        } else if (arg == "--repeat" || arg == "--jobs") {
            const auto count = wholeNumber(*given, 1, kMostRepeatsOrJobs);
            if (!count) {
                return usage("bad " + arg + " '" + *given + "' (1 to 1000)");
            }
            (arg == "--repeat" ? check.repeat : check.jobs) = static_cast<unsigned>(*count);
        } else if (arg == "--seed") {
            char *end = nullptr;
            errno = 0;
            const unsigned long long seed = std::strtoull(given->c_str(), &end, 10);
            if (given->empty() || given->front() == '-' || errno != 0 || *end != '\0') {
                return usage("bad --seed '" + *given + "' (a whole number)");
            }
            check.seed = seed;
        } else {
            char *end = nullptr;
            const double seconds = std::strtod(given->c_str(), &end);
            if (end == given->c_str() || *end != '\0' || !(seconds > 0) || seconds > kMostTimeLimitSeconds) {
                return usage("bad --time-limit (seconds per scenario, up to 3600)");
            }
            check.timeLimit = std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
            if (check.timeLimit.count() == 0) {
                check.timeLimit = std::chrono::milliseconds(1);
            }
        }
        return std::nullopt;
    }

    std::optional<Failure> checkCombination() const {
        if (options_.command == Command::Check) {
            return options_.check.plugins.empty() && !options_.check.list
                       ? std::optional(usage("check needs the plug-in to check"))
                       : std::nullopt;
        }
        const int sources = (options_.keys ? 1 : 0) + (options_.interactive ? 1 : 0) +
                            (options_.serialDevice.empty() ? 0 : 1);
        if (sources > 1) {
            return usage("choose one of --keys, --interactive and --port");
        }
        return std::nullopt;
    }

    std::vector<std::string> args_;
    std::size_t next_ = 1;
    Options options_;
};

}  // namespace

ParsedOptions parseOptions(int argc, const char *const *argv) { return Parser(argc, argv).parse(); }

const char *usageText() {
    return R"(usage: dorvelnix-host COMMAND [OPTIONS]

Commands:
  read-pin [--mode 1|2|11|22]   read one whole entry (default mode 1)
  step [--mode 1|2]             run a stepwise entry: begin, readKey until an
                                ending key or a failed read, end
  check PLUGIN...                run the conformance scenarios against each
                                PLUGIN, each scenario in a child process

Options of check:
  --time-limit S         seconds each scenario may take (default 10)
  --list                 print the scenario names and stop
  --filter PATTERN       only scenarios whose name contains PATTERN (or
                         matches it, with * and ?); may be repeated
  --only-failed          print the failed rows only
  --in-process           run the one scenario chosen with --filter in this
                         process, without a child: for a debugger
  --repeat N             run each scenario N times, the order shuffled
  --seed N               the shuffle's seed (printed when it is chosen)
  --jobs N               children at once (default: the processors)
  --json                 the report as JSON on standard output
  --junit FILE           also write a JUnit XML report to FILE

Options of read-pin and step:
  --plugin PATH          plug-in library (default: the one beside this program)
  --keys SCRIPT          the simulated PIN pad types SCRIPT: digits, <enter>,
                         <clear>, <cancel>, <0xNN>, <wait:MS>, e.g. "12<clear>1234<enter>"
  --key-delay MS         pause before each scripted key (default 0)
  --interactive          the simulated PIN pad takes keys from this terminal:
                         digits, Backspace clears, Enter ends, Esc cancels
                         (the default when standard input is a terminal)
  --port DEVICE          a real PIN pad on serial DEVICE instead of the simulator
  --baud N               serial speed, 1200 to 115200 (default 9600), raw 8N1
  --timeout-unit-ms N    length of one unit of the plug-in's read time-out
                         (default 100: tenths of a second, so 60 waits 6 s and
                         999 waits 99.9 s)
  --reveal               print the entry's characters; without it each shows as *

Exit codes: 0 done, 1 a check scenario failed, 2 bad command line,
3 plug-in file missing, 4 plug-in cannot be loaded, 5 no addDevice export,
6 not a "pin" device, 7 port cannot be opened or configured,
8 the entry failed (a read timed out or the port failed), 9 addDevice
returned no record, 10 the plug-in crashed (check: loading it or in
addDevice), 11 check: loading it or addDevice hung, 12 the tool itself
could not go on.
)";
}

}  // namespace dorvelnix::host
