// POSIX: the recording's file opened with O_NOFOLLOW (a symbolic link in its
// place is refused, never followed), checked to be a regular file before
// anything is written, and made the owner's alone when it may hold a
// revealed entry.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/recording/record_file.h"

namespace dorvelnix::host {

std::FILE *openRecordFile(const std::string &path, bool secret, std::string &error) {
    // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                          secret ? 0600 : 0666);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, or a device.
        error = errno == ELOOP   ? "it is a symbolic link (not followed)"
                : errno == ENXIO ? "not a regular file"
                                 : std::strerror(errno);
        return nullptr;
    }
    struct stat file {};
    const auto fail = [fd, &error](const std::string &why) -> std::FILE * {
        error = why;
        ::close(fd);
        return nullptr;
    };
    if (fstat(fd, &file) != 0) {
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(file.st_mode)) {
        return fail("not a regular file");
    }
    // A file that was there already may be readable by others.
    if ((secret && (file.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return fail(std::strerror(errno));
    }
    std::FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) {
        return fail(std::strerror(errno));
    }
    return stream;
}

}  // namespace dorvelnix::host
