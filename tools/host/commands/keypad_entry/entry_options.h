// The options of the entry commands, read-pin and step: which plug-in, the
// entry mode, where the keys come from, and what is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/commands/cli/command_line.h"
#include "host/commands/cli/key_options.h"
#include "host/commands/cli/option_kinds.h"
#include "host/port/host_port.h"

namespace dorvelnix::host {

struct EntryOptions : PortOptions {
    std::string pluginPath;  // empty: the default plug-in
    std::int16_t mode = 1;
    bool reveal = false;
    bool trace = false;      // every port call on standard error
    bool json = false;       // the result as one JSON object on standard output
    std::string recordPath;  // every port call as JSON lines
};

// The key names of --keys scripts and the keys of an interactive entry, for
// the help text.
extern const char kKeysHelp[];

// One entry command on the command line, with its options as given.
class EntryCommandOptions {
public:
    EntryCommandOptions(CommandLine &commandLine, const char *name, const std::string &description,
                        ModeSet modes);
    // The parser holds the addresses of the values below.
    EntryCommandOptions(const EntryCommandOptions &) = delete;
    EntryCommandOptions &operator=(const EntryCommandOptions &) = delete;

    // Whether the command line named this command.
    bool given() const;
    // Reads the values given into `options`; the failure names the first bad one.
    std::optional<Failure> take(EntryOptions &options);

private:
    CLI::App &command_;
    ModeSet modes_;
    // As given, before they are understood.
    KeyOptions keys_;
    std::string mode_, plugin_, port_, baud_, timeoutUnit_, record_, root_;
    bool reveal_ = false, trace_ = false, json_ = false;
};

}  // namespace dorvelnix::host
