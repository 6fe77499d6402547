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

}  // namespace dorvelnix::conformance
