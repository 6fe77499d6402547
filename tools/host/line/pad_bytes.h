// The keypad byte protocol as the PIN pad on the far side of the line speaks
// it: the commands it obeys and the key bytes it sends, as the contract's
// header names them. The plug-in spells them on its own, so a wrong byte in
// it shows against the simulator, its key scripts and the port trace
// instead of being copied into them.
#pragma once

#include "dorvelnix.h"

namespace dorvelnix::host::pad {

// Commands the host's plug-in sends.
constexpr char kStartMode1 = DORVELNIX_START_MODE_1;
constexpr char kStartMode2 = DORVELNIX_START_MODE_2;
// The stepwise mode 2 start: ESC 'E' before 0x81.
constexpr char kStepwisePrefix[] = {DORVELNIX_START_STEPWISE_MODE_2[0], DORVELNIX_START_STEPWISE_MODE_2[1]};
constexpr char kEndEntry = DORVELNIX_END_ENTRY;

// Keys the pad sends, by what a whole-entry read does with them.
constexpr char kEndEnter = DORVELNIX_KEY_ENTER;
constexpr char kEndEtx = DORVELNIX_KEY_ETX;
constexpr char kEndB = DORVELNIX_KEY_B;
constexpr char kClear = DORVELNIX_KEY_CLEAR;
constexpr char kSkippedStx = DORVELNIX_KEY_STX;
constexpr char kSkippedA = DORVELNIX_KEY_A;

}  // namespace dorvelnix::host::pad
