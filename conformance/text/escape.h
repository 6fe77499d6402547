// Text that came from a plug-in or its file, made safe to show: no byte of
// it can move the cursor, clear a line or change colours on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvelnix::conformance {

// Printable ASCII stays as it is; a backslash becomes "\\" and every other
// byte "\xNN". Longer text is cut at `longest` bytes and ends in "...".
std::string escaped(std::string_view text, std::size_t longest = 4096);

// Text a person gave (a path), shown as they wrote it, backslashes and
// UTF-8 characters included; only control characters (C0, DEL, C1) and
// bytes that are no UTF-8 become "\xNN", so nothing in it can steer a
// terminal.
std::string escapedControls(std::string_view text);

// The length in bytes of the UTF-8 character at `at` above ASCII that is no
// control character; 0 when the bytes there are no such character.
std::size_t printableUtf8At(std::string_view text, std::size_t at);

}  // namespace dorvelnix::conformance
