// The system's text for a Windows error code, on one line.
#pragma once

#include <cstdint>
#include <string>

namespace dorvelnix::host {

// E.g. "Access denied (error 5)".
std::string windowsErrorText(std::uint32_t code);
// The same for GetLastError().
std::string lastWindowsError();

// UTF-8 to the system's wide strings and back.
std::wstring widened(const std::string &text);
std::string narrowed(const std::wstring &text);

}  // namespace dorvelnix::host
