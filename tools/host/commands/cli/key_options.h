// --keys, --key-delay and --interactive: where the simulated PIN pad's keys
// come from, for every command that runs the pad (read-pin and step,
// simulate). Each command says in its own words what its pad does with
// them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/simulator/key_source.h"
#include "host/support/exit_codes.h"

namespace CLI {
class App;
}

namespace dorvelnix::host {

// How many --keys a command takes: one script, or one for each entry.
enum class KeyScripts { One, OnePerEntry };

class KeyOptions {
public:
    KeyOptions() = default;
    // The parser holds the addresses of the values below.
    KeyOptions(const KeyOptions &) = delete;
    KeyOptions &operator=(const KeyOptions &) = delete;

    // Adds the three options to `command`, here in its --help.
    void add(CLI::App &command, KeyScripts scripts, const std::string &scriptHelp,
             const std::string &interactiveHelp);
    // Reads what `command` was given into `source`; the failure names the
    // first bad value.
    std::optional<Failure> take(const CLI::App &command, KeySource &source);

private:
    // As given, before they are understood.
    std::string script_;
    std::vector<std::string> scripts_;
    std::string keyDelay_;
    bool interactive_ = false;
};

}  // namespace dorvelnix::host
