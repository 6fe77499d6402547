/*
 * Words Windows error and exception codes, and converts between UTF-8 and the wide strings the
 * system calls take. Error texts come from the system and pass through narrowed(), while exception
 * names come from a fixed table, so that describing a crash needs no system lookup.
 */
#include "host/support/windows/windows_error.h"

#include <windows.h>

#include <cstdio>

namespace dorvelnix::host {
namespace {

struct ExceptionName {
    DWORD code;
    const char *name;
};

constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005, "access violation"},
    {0xC000001D, "illegal instruction"},
    {0xC0000094, "integer division by zero"},
    {0xC00000FD, "stack overflow"},
    {0xC0000409, "stack buffer overrun"},
    {0xC0000374, "heap corruption"},
    {0x80000003, "breakpoint"},
};

}  // namespace

void describeException(std::uint32_t code, char *text, std::size_t size) {
    for (const ExceptionName &known : kExceptionNames) {
        if (known.code == code) {
            std::snprintf(text, size, "exception 0x%08lX (%s)", static_cast<unsigned long>(code), known.name);
            return;
        }
    }
    // A code outside the table is given by number alone. Both snprintf calls cut the text to fit
    // `size`.
    std::snprintf(text, size, "exception 0x%08lX", static_cast<unsigned long>(code));
}

std::string windowsErrorText(std::uint32_t code, const std::string &insert) {
    wchar_t *text = nullptr;
    // Inserts are ignored because no arguments are passed; a "%1" therefore stays in the text and
    // is filled in below. The system allocates the buffer, which LocalFree releases; after a
    // failure it is still null, which LocalFree accepts.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = length > 0 ? narrowed(std::wstring(text, length)) : "";
    LocalFree(text);
    // System messages usually end in a full stop and a line break, which would split the line
    // before the number. Trimming comes before the insert, whose own ending is thus kept.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == '.' ||
                                message.back() == ' ')) {
        message.pop_back();
    }
    if (const std::size_t at = message.find("%1"); at != std::string::npos) {
        message.replace(at, 2, insert);
    }
    const std::string number = "error " + std::to_string(code);
    // Never empty: a code without a system text, say 12345, gives "error 12345".
    return message.empty() ? number : message + " (" + number + ")";
}

// Call it straight after the failure, before another system call can replace the code.
std::string lastWindowsError() { return windowsErrorText(GetLastError()); }

std::wstring widened(std::string_view text) {
    // The conversion calls treat a length of 0 as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. With an explicit size no terminator is
    // counted, and with no flags malformed UTF-8 does not make the call fail.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrowed(const std::wstring &text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace dorvelnix::host
