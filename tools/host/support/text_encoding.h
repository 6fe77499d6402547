// The text of a file a person wrote, as UTF-8 whichever way the editor saved
// it: UTF-8 with or without a byte order mark (as Notepad saves), or UTF-16
// little-endian after its mark (as PowerShell 5's `>` writes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvelnix::host {

// `bytes` as UTF-8, without a byte order mark. Nothing, with `error` set to
// why, for UTF-16 big-endian or UTF-16 cut short or holding half a pair.
std::optional<std::string> textAsUtf8(std::string_view bytes, std::string &error);

}  // namespace dorvelnix::host
