// Windows: opened by its wide name, so that any name works whatever the
// code page, and judged by its file type before a byte is read: a pipe or a
// device (NUL, COM1) is refused, as is a directory.

#include <windows.h>

#include <algorithm>

#include "host/support/input_file.h"
#include "host/support/windows/windows_error.h"
#include "host/support/wording.h"

namespace dorvelnix::host {

std::optional<std::string> readInputFile(const std::string &path, std::size_t largest, std::string &error) {
    const std::wstring name = widened(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // Checked before opening, because CreateFileW without backup semantics fails on a directory
    // with a less telling error. When the attributes cannot be read, the open below gives the
    // reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "not a regular file (a directory)";
        return std::nullopt;
    }
    // Sharing writes lets a file be read that another program still has open for writing, so it
    // may grow after its size is taken.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastWindowsError();
        return std::nullopt;
    }
    // Closes the handle on every return from here on.
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        error = "not a regular file (a pipe or a device)";
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) {
        error = lastWindowsError();
        return std::nullopt;
    }
    const std::string tooLarge = "larger than " + sizeText(largest) + " (not read)";
    if (static_cast<std::uint64_t>(size.QuadPart) > largest) {
        error = tooLarge;
        return std::nullopt;
    }
    // One byte more than the size, so that the end shows without growing the buffer: for 100 bytes
    // the buffer is 101, the first read can bring 100 and the next one returns 0.
    std::string text(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        // A full buffer means the file has grown. It doubles up to `largest` + 1 bytes, and
        // filling that last byte proves the file too large: with `largest` 150, a buffer of 101
        // grows to 151, and is refused if that fills too.
        if (have == text.size()) {
            if (text.size() > largest) {
                error = tooLarge;
                return std::nullopt;
            }
            text.resize(std::min(largest + 1, text.size() * 2));
        }
        DWORD got = 0;
        // ReadFile takes a DWORD count, so a large rest is read in several pieces.
        const DWORD most = static_cast<DWORD>(std::min<std::size_t>(text.size() - have, 0x10000000));
        if (ReadFile(file, text.data() + have, most, &got, nullptr) == 0) {
            error = lastWindowsError();
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += got;
    }
    text.resize(have);
    return text;
}

}  // namespace dorvelnix::host
