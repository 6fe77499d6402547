// The command line's shared part: the program's name, --help and --version,
// the help text assembled from every command's options, and what is left
// over once the commands took theirs. Each command adds itself and its
// options (entry/entry_options.h, check/check_options.h); CLI11 parses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/support/exit_codes.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace dorvelnix::host {

constexpr char kProgram[] = "dorvelnix-host";

// What parsing the command line came to, before any command read its values.
struct CommandLineResult {
    enum class Kind { Command, Help, Version, Completion, Failed };
    Kind kind = Kind::Failed;
    std::string text;                // Help, Version, Completion: what to print on standard output
    std::optional<Failure> failure;  // Failed
};

class CommandLine {
public:
    // `commandsHelp` goes below the options, before the exit codes.
    explicit CommandLine(const std::string &commandsHelp);
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // Every argument after "--", for a command that takes them as its own.
    using AfterDashes = std::function<void(const std::vector<std::string> &arguments)>;

    // A new command with the settings all commands share; the command adds
    // its options to it.
    CLI::App &addCommand(const char *name, const std::string &description, AfterDashes afterDashes = {});

    // The values the bash completion offers for `option` (an entry mode, a
    // baud rate, a row id), asked for only when the completion is written.
    using OfferedValues = std::function<std::vector<std::string>()>;
    void offerValues(const CLI::Option &option, OfferedValues values);

    // Parses the arguments; on Kind::Command the command given reads its values.
    CommandLineResult parse(int argc, const char *const *argv);

    // The whole --help text: every command and option, then the footer.
    std::string fullHelp();
    // The bash completion of every command and option --help names
    // (cli/completion.cpp); the hidden --bash-completion prints it.
    std::string bashCompletion();

private:
    struct Added {
        CLI::App *command;
        AfterDashes afterDashes;
    };
    // An option given twice takes its last value; no Windows-style "/x" options.
    void settle();
    std::string helpFor() const;
    std::optional<Failure> leftOver() const;

    std::unique_ptr<CLI::App> app_;
    std::vector<Added> commands_;
    std::vector<std::pair<const CLI::Option *, OfferedValues>> offered_;
    bool version_ = false;
    bool completion_ = false;
};

}  // namespace dorvelnix::host
