// Windows: UTF-8 text, a path above all, as the system's wide string, for
// the wide API that opens any file whatever the code page.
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

// The same for a path, made absolute.
inline std::wstring fullWidePath(const std::string &path) {
    const std::wstring wide = widened(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return wide;
    }
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
    return full;
}

}  // namespace dorvelnix::conformance
#endif
