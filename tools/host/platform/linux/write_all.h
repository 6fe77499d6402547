// Writing every byte of a buffer to a descriptor with nothing but
// async-signal-safe calls, so that signal handlers, a forked child and the
// serial line share one loop.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <initializer_list>

#include "support/handler_line.h"

namespace dorvelnix::host {

// Writes all `count` bytes to `fd`, going on after an interrupted write.
// False when a write fails or takes nothing; errno says why.
inline bool writeAll(int fd, const char *bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EIO;  // a descriptor that takes nothing will not take the rest
            }
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// Writes `parts` to standard error from a signal handler as one line, in
// one write as far as the system takes it.
inline void sayFromHandler(std::initializer_list<const char *> parts) {
    const HandlerLine line(parts);
    writeAll(STDERR_FILENO, line.text(), line.length());
}

}  // namespace dorvelnix::host
