/*
 * Binds the key options to this object's members, which CLI11 fills while parsing, and later moves
 * them into a KeySource; the object therefore has to outlive the parse, and take is meant to run
 * once after it.
 */
#include "host/commands/cli/key_options.h"

#include <CLI/CLI.hpp>

#include "host/commands/cli/option_kinds.h"

namespace dorvelnix::host {
namespace {

constexpr char kKeyDelayHelp[] = "pause before each scripted key (default 0)";

}  // namespace

void KeyOptions::add(CLI::App &command, KeyScripts scripts, const std::string &scriptHelp,
                     const std::string &interactiveHelp) {
    if (scripts == KeyScripts::One) {
        command.add_option("--keys", script_, scriptHelp)->type_name("SCRIPT");
    } else {
        // One value each time: a script may look like anything.
        command.add_option("--keys", scripts_, scriptHelp)->type_name("SCRIPT")->allow_extra_args(false);
    }
    command.add_option("--key-delay", keyDelay_, kKeyDelayHelp)->type_name("MS");
    command.add_flag("--interactive", interactive_, interactiveHelp);
}

std::optional<Failure> KeyOptions::take(const CLI::App &command, KeySource &source) {
    // add binds only one of the two members, so at most one branch applies; without --keys,
    // source.keys stays as the caller set it.
    if (!scripts_.empty()) {
        source.keys = std::move(scripts_);
    } else if (command.count("--keys") > 0) {
        // The count decides, not the text, so an empty script still counts as given.
        source.keys = {std::move(script_)};
    }
    if (command.count("--key-delay") > 0) {
        if (auto bad = takeKeyDelay(keyDelay_, source.keyDelay)) {
            return bad;
        }
    }
    source.interactive = interactive_;
    return std::nullopt;
}

}  // namespace dorvelnix::host
