// POSIX: the lock is tried shared and without waiting; a simulate that runs
// holds it exclusively, so a shared lock that is granted means nobody runs.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/simulator/link_lock.h"

namespace dorvelnix::host {

std::string linkLockPath(const std::string &link) { return link + ".lock"; }

std::string staleLinkReason(const std::string &device) {
    struct stat there {};
    if (lstat(device.c_str(), &there) != 0 || !S_ISLNK(there.st_mode)) {
        return {};
    }
    const std::string lock = linkLockPath(device);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};  // no lock: not a link of simulate's, or one this user cannot judge
    }
    struct stat file {};
    const bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    const bool nobody = regular && flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return nobody ? "a link left by a simulate that has ended (nobody holds " + lock + "): no device there"
                  : std::string();
}

}  // namespace dorvelnix::host
