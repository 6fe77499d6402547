// Windows: UTF-8 text, a path above all, as the system's wide string, for
// the wide API that opens any file whatever the code page (made absolute
// for the loader: fullWidePath, plugin/plugin.h).
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>

namespace dorvelnix::conformance {

inline std::wstring widened(const std::string &text) {
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

}  // namespace dorvelnix::conformance
#endif
