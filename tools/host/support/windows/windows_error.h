// The system's text for a Windows error code, on one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvelnix::host {

// E.g. "Access denied (error 5)"; a "%1" in the system's text stands for
// `insert`.
std::string windowsErrorText(std::uint32_t code, const std::string &insert = "%1");
// The same for GetLastError().
std::string lastWindowsError();

// "exception 0xC0000005 (access violation)", written into `text` without
// allocating (it serves crash reports).
void describeException(std::uint32_t code, char *text, std::size_t size);

// UTF-8 to the system's wide strings and back.
std::wstring widened(std::string_view text);
std::string narrowed(const std::wstring &text);

}  // namespace dorvelnix::host
