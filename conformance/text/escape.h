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

// The same for text made of what escaped() gave and printable text of one's
// own: a backslash stays as it is, every byte outside printable ASCII
// becomes "\xNN". So a line of a report that quotes a plug-in is made safe
// once more without its escapes being escaped again.
std::string escapedControls(std::string_view text, std::size_t longest = 4096);

}  // namespace dorvelnix::conformance
