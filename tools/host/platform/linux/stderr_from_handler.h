// POSIX: writing to standard error from a signal handler, with nothing but
// async-signal-safe calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvelnix::host {

// Writes all of `text` to standard error, as far as it goes.
inline void sayFromHandler(const char *text) {
    std::size_t length = std::strlen(text);  // strlen is async-signal-safe
    while (length > 0) {
        const ssize_t put = ::write(STDERR_FILENO, text, length);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

}  // namespace dorvelnix::host
