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
// own, a path a person gave above all: a backslash stays as it is, and so
// does a UTF-8 character that is no control character; every other byte
// outside printable ASCII (C0, DEL, C1, bytes that are no UTF-8) becomes
// "\xNN". So a line of a report that quotes a plug-in is made safe once more
// without its escapes being escaped again, and a path shows as written.
std::string escapedControls(std::string_view text, std::size_t longest = 4096);

// The length in bytes of the UTF-8 character at `at` above ASCII that is no
// control character; 0 when the bytes there are no such character.
std::size_t printableUtf8At(std::string_view text, std::size_t at);

}  // namespace dorvelnix::conformance
