// Key scripts: what the simulated PIN pad types, written as digits and named
// control keys, e.g. "1234<enter>", "12<clear>56<enter>", "<cancel>",
// "1<wait:500>2<enter>".
//
//   0-9            an entry digit
//   <enter>        0x0D, ends the entry
//   <clear>        0x08, discards what was typed
//   <cancel>       0x03, ends the entry
//   <0xNN>         any byte, in hexadecimal
//   <wait:MS>      a pause of MS milliseconds before the next key
//   spaces         ignored
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvelnix::host {

struct ScriptedKey {
    char byte;
    std::chrono::milliseconds pauseBefore{0};
};

struct KeyScript {
    std::vector<ScriptedKey> keys;
    std::string error;  // empty when the script was understood
};

KeyScript parseKeyScript(std::string_view script);

// The name a control byte has in a key script, e.g. "<enter>"; nothing for
// a digit or another entry character.
std::optional<std::string> controlKeyName(char byte);

}  // namespace dorvelnix::host
