// Windows: a handle. A console gets the text as UTF-16 through
// WriteConsoleW, so that every character shows whatever the console's code
// page; a file or pipe gets UTF-8 with CR LF line ends, as Windows programs
// write text. Standard output and error are copies of the handles the
// process had when the copy was made.

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "host/console/console_stream.h"
#include "host/support/secret.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

constexpr DWORD kLongestWrite = 1 << 16;

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool writeAllBytes(HANDLE handle, const char *bytes, std::size_t count) {
    while (count > 0) {
        DWORD put = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, kLongestWrite));
        if (WriteFile(handle, bytes, chunk, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        bytes += put;
        count -= put;
    }
    return true;
}

bool writeAllCharacters(HANDLE handle, const wchar_t *characters, std::size_t count) {
    while (count > 0) {
        DWORD put = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, kLongestWrite));
        if (WriteConsoleW(handle, characters, chunk, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        characters += put;
        count -= put;
    }
    return true;
}

// "\n" as "\r\n", for a file or pipe.
std::string withCrLf(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + text.size() / 16 + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            lines += '\r';
        }
        lines += text[i];
    }
    return lines;
}

}  // namespace

struct ConsoleStream::Native {
    HANDLE handle = nullptr;
    bool owned = false;
    bool console = false;

    ~Native() {
        if (owned) {
            CloseHandle(handle);
        }
    }
};

ConsoleStream::ConsoleStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ConsoleStream::~ConsoleStream() = default;

std::unique_ptr<ConsoleStream> ConsoleStream::standard(Stream which) {
    auto native = std::make_unique<Native>();
    const HANDLE original = GetStdHandle(which == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    native->handle = original;
    if (original != nullptr && original != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &native->handle, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) != 0) {
        native->owned = true;
    } else {
        native->handle = original;
    }
    native->console = isConsole(native->handle);
    return std::unique_ptr<ConsoleStream>(new ConsoleStream(std::move(native)));
}

std::unique_ptr<ConsoleStream> ConsoleStream::onDescriptor(int fd) {
    auto native = std::make_unique<Native>();
    native->handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    native->console = isConsole(native->handle);
    return std::unique_ptr<ConsoleStream>(new ConsoleStream(std::move(native)));
}

bool ConsoleStream::write(std::string_view text, std::string &error) {
    const HANDLE handle = native_->handle;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = "there is none";
        return false;
    }
    bool written = false;
    if (native_->console) {
        std::wstring characters = widened(text);
        written = writeAllCharacters(handle, characters.data(), characters.size());
        secureWipe(characters.data(), characters.size() * sizeof(wchar_t));
    } else {
        std::string lines = withCrLf(text);
        written = writeAllBytes(handle, lines.data(), lines.size());
        secureWipe(lines);
    }
    if (!written) {
        error = lastWindowsError();
    }
    return written;
}

void ConsoleStream::writeFromHandler(const char *text, std::size_t length) {
    writeAllBytes(native_->handle, text, length);
}

bool ConsoleStream::sharesTerminalWith(const ConsoleStream &other) const {
    // A process has one console at most.
    return native_->console && other.native_->console;
}

void ConsoleStream::writeToStandardError(const char *text, std::size_t length) {
    writeAllBytes(GetStdHandle(STD_ERROR_HANDLE), text, length);
}

}  // namespace dorvelnix::host
