// POSIX: opened O_NONBLOCK, so that a FIFO without a writer never keeps the
// open waiting, then judged by fstat before a byte is read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/support/input_file.h"
#include "host/support/wording.h"

namespace dorvelnix::host {
namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        return "a FIFO or socket";
    }
    return "a device";
}

}  // namespace

std::optional<std::string> readInputFile(const std::string &path, std::size_t largest, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(file.st_mode)) {
        error = "not a regular file (" + kindOf(file.st_mode) + ")";
        return std::nullopt;
    }
    const std::string tooLarge = "larger than " + sizeText(largest) + " (not read)";
    if (static_cast<std::uint64_t>(file.st_size) > largest) {
        error = tooLarge;
        return std::nullopt;
    }
    // The file may grow while it is read: no more than one byte past the limit.
    std::string text(static_cast<std::size_t>(file.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > largest) {
                error = tooLarge;
                return std::nullopt;
            }
            text.resize(std::min(largest + 1, text.size() * 2));
        }
        const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return text;
}

}  // namespace dorvelnix::host
