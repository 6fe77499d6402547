// The bytes of the line as a trace or a recording shows them: the commands
// the host sends and the control keys the pad sends always in hexadecimal,
// entry characters masked unless the person asked for them (--reveal).
#pragma once

#include <cstddef>
#include <string>

#include "host/support/secret.h"

namespace dorvelnix::host {

// Which way bytes go on the line.
enum class LineDirection { ToPad, FromPad };

// What a masked entry character shows as.
constexpr char kMaskedByte[] = "**";

// E.g. "82", "1b 45 81" or "** ** 0d": one token a byte, a space between.
std::string shownBytes(const char *bytes, std::size_t count, LineDirection direction, Reveal reveal);

}  // namespace dorvelnix::host
