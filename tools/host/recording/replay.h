// simulate --replay FILE: the pad's side of a recording (recording.h),
// played back. Each entry recorded, from a start command the host sent to
// its end, gives the keys the pad sent with the pauses between them as
// recorded; masked entry characters are typed as one digit. A read that
// failed on the line (not by an interruption), and a hang-up of the
// simulated pad, play as a hang-up.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/pad_protocol.h"

namespace dorvelnix::host {

// Reads and checks the whole file; the scripts of its entries in order. A
// pad waits `settle` after each start command before it types, so the
// first key of an entry is that much less late than recorded. On failure
// returns nothing and `error` names the line, e.g. "line 7: 'bytes' must
// be pairs of hexadecimal digits or ** with a space between".
std::optional<std::vector<PadProtocol::Script>> readReplay(const std::string &path, char digit,
                                                           std::chrono::milliseconds settle,
                                                           std::string &error);

}  // namespace dorvelnix::host
