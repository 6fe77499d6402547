// One stream the console writes to, as the platform offers it: a copy of a
// file descriptor on POSIX, of a handle on Windows, where a console gets
// the text as UTF-16 and a file or pipe gets CR LF line ends. One source
// file per platform (platform/*/console_stream.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dorvelnix::host {

enum class Stream { Output, Errors };

class ConsoleStream {
public:
    // A copy of standard output or standard error as it is now; a stream
    // whose writes fail when there is none.
    static std::unique_ptr<ConsoleStream> standard(Stream which);
    // The C library's file descriptor `fd`, not copied (tests write through
    // it to a file of their own).
    static std::unique_ptr<ConsoleStream> onDescriptor(int fd);
    ~ConsoleStream();
    ConsoleStream(const ConsoleStream &) = delete;
    ConsoleStream &operator=(const ConsoleStream &) = delete;

    // Writes all of `text` (UTF-8); false, with `error` set, when it cannot.
    bool write(std::string_view text, std::string &error);
    // Writes ASCII `text` as far as it goes, allocating nothing.
    // Async-signal-safe.
    void writeFromHandler(const char *text, std::size_t length);
    // Whether this and `other` show on one terminal (console).
    bool sharesTerminalWith(const ConsoleStream &other) const;
    // Writes ASCII `text` to the process's standard error as it is now, as
    // far as it goes. Async-signal-safe.
    static void writeToStandardError(const char *text, std::size_t length);

    struct Native;

private:
    explicit ConsoleStream(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace dorvelnix::host
