// Key scripts: what the simulated PIN pad types, written as digits and keys
// named by what the plug-in does with them, e.g. "1234<enter>",
// "12<clear>56<enter>", "1<wait:500>2<end-etx>".
//
//   0-9            an entry digit
//   <enter>        0x0D, ends the entry
//   <end-etx>      0x03, ends the entry
//   <end-b>        'b' (0x62), ends the entry
//   <clear>        0x08, discards what was typed
//   <skip-stx>     0x02, skipped
//   <skip-a>       'a' (0x61), skipped
//   <0xNN>         any byte, in hexadecimal
//   <wait:MS>      a pause of MS milliseconds before the next key
//   <hangup>       no key: the pad hangs up the line, so the host's read fails
//   spaces         ignored
//
// The three ending keys are equivalent: a whole-entry read reports the same
// success whichever ended it. There is no cancel key.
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
    // Instead of a key, the pad hangs up the line (its link says how: the
    // pseudo-terminal closed, the pipe disconnected, DTR dropped).
    bool hangUp = false;
};

struct KeyScript {
    std::vector<ScriptedKey> keys;
    std::string error;  // empty when the script was understood
};

KeyScript parseKeyScript(std::string_view script);

// The name a control byte has in a key script, e.g. "<enter>"; nothing for
// a digit or another entry character.
std::optional<std::string> controlKeyName(char byte);

// True for the bytes that end an entry: 0x0D, 0x03 and 'b'.
bool endsEntry(char byte);

}  // namespace dorvelnix::host
