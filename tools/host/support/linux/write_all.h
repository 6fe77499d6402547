// Writing every byte of a buffer to a descriptor with nothing but
// async-signal-safe calls, so that signal handlers, a forked child, the
// console and the serial line share one loop.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace dorvelnix::host
