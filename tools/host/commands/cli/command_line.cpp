/*
 * Wraps a CLI11 parser so that all commands share one help layout, one wording of errors and one
 * treatment of arguments that no option took. Commands and their options are added first; parse
 * then settles the option policies, runs CLI11 and returns the outcome as a CommandLineResult,
 * printing nothing itself. CLI11 lets unclaimed arguments through, and leftOver judges them
 * afterwards: it hands those behind "--" to a command that wants them, or turns the first one into
 * a usage failure. The list of added commands drives the settling, the choice of help text and
 * that last check.
 */
#include "host/commands/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <string_view>

#include "host/commands/cli/option_kinds.h"

namespace dorvelnix::host {
namespace {

constexpr std::size_t kHelpColumn = 34;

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
  12   the tool itself could not go on, or could not write its output
  13   the plug-in ended the process (exit, abort, an exception it let out)
)"
#if defined(_WIN32)
                                  R"(  128+N  interrupted: 130 Ctrl-C, 131 Ctrl-Break, 129 the console closed,
         143 logoff or shutdown; the entry is ended first
)";
#else
                                  R"(Killed by signal N: SIGINT (Ctrl-C), SIGTERM, SIGHUP, SIGQUIT (Ctrl-\) and every
other signal that ends a process end the entry first (the plug-in sends the end
command), restore the terminal, then end the tool by the same signal.
)";
#endif

// An option that takes one value at each use, repeatable or not, shows that
// one value in --help, without the "..." of an option taking several at once.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option *option) const override {
        constexpr std::string_view kSeveral = " ...";
        std::string text = CLI::Formatter::make_option_opts(option);
        // The size test comes first because the subtraction after it would wrap around on a
        // shorter text. Options that do allow extra arguments keep their "...".
        if (!option->get_allow_extra_args() && text.size() >= kSeveral.size() &&
            std::string_view(text).substr(text.size() - kSeveral.size()) == kSeveral) {
            text.erase(text.size() - kSeveral.size());
        }
        return text;
    }
};

// CLI11 says "--keys: 1 required SCRIPT missing"; this tool says "option
// --keys needs a value", and passes any other mismatch on as it stands.
std::string missingValue(const std::string &message) {
    const std::size_t colon = message.find(": ");
    // For "--keys: 1 required SCRIPT missing" the colon is at 6, " required " follows it and the
    // last 8 characters are " missing", so the result is "option --keys needs a value". Without
    // the size test, a message under 8 characters would make compare throw out_of_range.
    const bool missing = colon != std::string::npos && message.rfind("--", 0) == 0 &&
                         message.find(" required ", colon) != std::string::npos && message.size() >= 8 &&
                         message.compare(message.size() - 8, 8, " missing") == 0;
    return missing ? "option " + message.substr(0, colon) + " needs a value" : message;
}

CommandLineResult failed(Failure failure) {
    return {CommandLineResult::Kind::Failed, {}, std::move(failure)};
}

}  // namespace

CommandLine::CommandLine(const std::string &commandsHelp)
    : app_(std::make_unique<CLI::App>("A reference host for PIN pad plug-ins: reads entries, simulates a PIN "
                                      "pad for any host, lists serial "
                                      "ports, or checks a plug-in.",
                                      kProgram)) {
    // Installed before the two settings below, which change whichever formatter is current, and
    // before any addCommand, since a CLI11 subcommand takes over its parent's formatter when it is
    // created.
    app_->formatter(std::make_shared<HelpFormatter>());
    app_->get_formatter()->column_width(kHelpColumn);
    app_->get_formatter()->label("REQUIRED", "");
    app_->set_help_flag("-h,--help", "print this help and exit");
    app_->add_flag("--version", version_, "print the version and exit");
    // For the build, which installs what it prints; hidden from --help.
    app_->add_flag("--bash-completion", completion_)->group("");
    // Without this, CLI11 would throw on an unknown argument in its own words; now such arguments
    // are kept for leftOver to report.
    app_->allow_extras();
    app_->footer(commandsHelp + kExitCodesHelp);
}

// Defaulted here and not in the header, where CLI::App is only declared: the unique_ptr needs the
// complete type to delete it.
CommandLine::~CommandLine() = default;

CLI::App &CommandLine::addCommand(const char *name, const std::string &description, AfterDashes afterDashes) {
    CLI::App *command = app_->add_subcommand(name, description);
    command->allow_extras();
    // app_ owns the subcommand, so this pointer and the returned reference are valid only as long
    // as the CommandLine is.
    commands_.push_back({command, std::move(afterDashes)});
    return *command;
}

// Runs at the start of parse, fullHelp and bashCompletion, not in addCommand, which returns before
// the command has added its options. Running it again just sets the same values.
void CommandLine::settle() {
    // The same command line on every platform: on Windows too "/x" is a
    // path, never an option.
    app_->allow_windows_style_options(false);
    for (const Added &added : commands_) {
        added.command->allow_windows_style_options(false);
        // An option given twice takes its last value, as options of command
        // line tools do; the repeatable ones collect every value.
        for (CLI::Option *option : added.command->get_options()) {
            // Flags have a maximum of 0 and options bound to a vector a large one, so both keep
            // their own policy.
            if (option->get_items_expected_max() == 1) {
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            }
        }
    }
}

void CommandLine::offerValues(const CLI::Option &option, OfferedValues values) {
    // The option's address is the key by which bashCompletion finds its values.
    offered_.emplace_back(&option, std::move(values));
}

CommandLineResult CommandLine::parse(int argc, const char *const *argv) {
    settle();
    try {
        // CallForHelp and ArgumentMismatch both derive from ParseError, so the general handler has
        // to stay last; placed first, it would turn --help into a failure.
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return {CommandLineResult::Kind::Help, helpFor(), std::nullopt};
    } catch (const CLI::ArgumentMismatch &error) {
        return failed(usage(missingValue(error.what())));
    } catch (const CLI::ParseError &error) {
        return failed(usage(error.what()));
    }
    // This flag and --version are answered before leftovers are looked at, so "--version extra"
    // still prints the version.
    if (completion_) {
        return {CommandLineResult::Kind::Completion, bashCompletion(), std::nullopt};
    }
    if (version_) {
        return {CommandLineResult::Kind::Version, std::string(kProgram) + " " + DORVELNIX_VERSION + "\n",
                std::nullopt};
    }
    // Checked before looking for a command, so a mistyped command is reported as unknown and not
    // as "no command given".
    if (auto failure = leftOver()) {
        return failed(std::move(*failure));
    }
    for (const Added &added : commands_) {
        if (added.command->parsed()) {
            return {CommandLineResult::Kind::Command, {}, std::nullopt};
        }
    }
    return failed(usage("no command given"));
}

std::string CommandLine::fullHelp() {
    settle();
    return app_->help("", CLI::AppFormatMode::All);
}

std::string CommandLine::helpFor() const {
    for (const Added &added : commands_) {
        if (added.command->parsed()) {
            // Passing the program's name makes the usage line show it in front of the command's
            // name.
            return added.command->help(kProgram);
        }
    }
    return app_->help("", CLI::AppFormatMode::All);
}

std::optional<Failure> CommandLine::leftOver() const {
    for (const Added &added : commands_) {
        const CLI::App &command = *added.command;
        if (!command.parsed()) {
            continue;
        }
        const std::vector<std::string> extras = command.remaining();
        // "--" counts only as the first leftover: from "-- a b" the command gets a and b, while an
        // unknown argument before the "--" falls through to the failure below. A command without a
        // handler has "--" itself reported as an unknown option.
        if (added.afterDashes && !extras.empty() && extras.front() == "--") {
            added.afterDashes(std::vector<std::string>(extras.begin() + 1, extras.end()));
            continue;
        }
        if (!extras.empty()) {
            const std::string &first = extras.front();
            return first.rfind('-', 0) == 0
                       ? usage("unknown option " + inQuotes(first) + " for " + command.get_name())
                       : usage("unexpected argument " + inQuotes(first) + " for " + command.get_name());
        }
    }
    // Without its recursive argument, remaining() gives only what was left at the top level, not
    // the leftovers of the commands handled above.
    const std::vector<std::string> extras = app_->remaining();
    if (extras.empty()) {
        return std::nullopt;
    }
    const std::string &first = extras.front();
    return first.rfind('-', 0) == 0 ? usage("unknown option " + inQuotes(first))
                                    : usage("unknown command " + inQuotes(first));
}

}  // namespace dorvelnix::host
