// Where the simulated PIN pad's keys come from, as a command asks for it:
// key scripts, or the person's keyboard.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/key_script.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

struct KeySource {
    // Key scripts as given (wiped once they are read): at most one for an
    // entry command; for simulate one per entry in turn, the first again
    // after the last, one alone serving every entry.
    std::vector<std::string> keys;
    bool interactive = false;               // the person's keyboard
    std::chrono::milliseconds keyDelay{0};  // before every scripted key
};

// Every script of `source.keys`, in order, into `scripts`; the scripts given
// are wiped, and so is what was read of them when one is bad. The failure
// names what is wrong with the first bad one.
std::optional<Failure> readKeyScripts(KeySource &source, std::vector<std::vector<ScriptedKey>> &scripts);

// Without a script: whether the keys come from the keyboard, as asked for
// or because standard input is a terminal.
bool keysFromKeyboard(const KeySource &source);

}  // namespace dorvelnix::host
