// The keypad byte protocol as the PIN pad on the far side of the line speaks
// it: the commands it obeys and the key bytes it sends. The simulator, its
// key scripts and the port trace spell the bytes here, on their own, so a
// wrong constant in the plug-in shows against them instead of being copied.
#pragma once

namespace dorvelnix::host::pad {

// Commands the host's plug-in sends.
constexpr char kStartMode1 = '\x82';
constexpr char kStartMode2 = '\x81';
// The stepwise mode 2 start: ESC 'E' before 0x81.
constexpr char kStepwisePrefix[] = {'\x1b', 'E'};
constexpr char kEndEntry = '\x83';

// Keys the pad sends, by what a whole-entry read does with them.
constexpr char kEndEnter = '\x0d';
constexpr char kEndEtx = '\x03';
constexpr char kEndB = 'b';
constexpr char kClear = '\x08';
constexpr char kSkippedStx = '\x02';
constexpr char kSkippedA = 'a';

}  // namespace dorvelnix::host::pad
