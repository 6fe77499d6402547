// POSIX: symlink(2) makes the link new or fails; moving it is a new link
// beside it renamed over it. The lock beside it (simulator/link_lock.h) is
// taken first and held until the end: it holds the link's target, so that
// the next simulate can tell a link this one left, if it is killed, from
// anyone else's file. The link's and the lock's paths and the target are
// also kept in fixed buffers, so that a signal handler can remove them
// (readlink and unlink are async-signal-safe).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "conformance/text/escape.h"
#include "host/commands/simulate/device_link.h"
#include "host/console/console.h"
#include "host/process/exit_cleanup.h"
#include "host/process/interruption.h"
#include "host/simulator/link_lock.h"

namespace dorvelnix::host {
namespace {

constexpr std::size_t kLongestPath = 4096;
// A host judging the lock holds it shared for a moment.
constexpr int kLockTries = 25;
constexpr std::chrono::milliseconds kLockRetry{20};

// The one link of the process, as the handlers see it.
char linkPath[kLongestPath] = {};
char linkTarget[kLongestPath] = {};
char lockPath[kLongestPath] = {};
int lockFd = -1;

bool fits(const std::string &text) { return text.size() + sizeof ".lock" < kLongestPath; }

void keep(char *buffer, const std::string &text) { std::memcpy(buffer, text.c_str(), text.size() + 1); }

// Whether `path` is still a link to `target`. Async-signal-safe.
bool pointsAt(const char *path, const char *target) {
    char now[kLongestPath];
    const ssize_t length = readlink(path, now, sizeof now - 1);
    if (length < 0) {
        return false;
    }
    now[length] = '\0';
    return std::strcmp(now, target) == 0;
}

void removeNow() {
    if (pointsAt(linkPath, linkTarget)) {
        unlink(linkPath);
    }
    if (lockFd >= 0) {
        unlink(lockPath);
    }
}

std::string errorText() { return std::strerror(errno); }

// The targets the lock holds, one a line.
std::string lockText(int fd) {
    std::string text;
    char buffer[kLongestPath];
    ssize_t got = 0;
    while ((got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0 &&
           text.size() < 2 * kLongestPath) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

bool holdsTarget(const std::string &text, const std::string &target) {
    return ("\n" + text).find("\n" + target + "\n") != std::string::npos;
}

bool writeLock(int fd, const std::string &text) {
    return ftruncate(fd, 0) == 0 &&
           pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// Opens and locks NAME.lock, making it where there is none; false, with
// `error`, when it cannot be had. `found` says whether it was there.
bool takeLock(const std::string &link, const std::string &lock, int &fd, bool &found, std::string &error) {
    for (int attempt = 0;; ++attempt) {
        fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        found = fd >= 0;
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) {
                continue;  // another simulate made it just now
            }
        }
        if (fd < 0) {
            error = "cannot make the link " + link + ": its lock " + lock + ": " +
                    (errno == ELOOP ? std::string("a symbolic link (not followed)") : errorText());
            return false;
        }
        struct stat file {};
        if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid() ||
            file.st_nlink != 1) {
            error = "cannot make the link " + link + ": " + lock +
                    " is no lock of this user's (not a regular file of the user's own with one link)";
            ::close(fd);
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            if (errno == EWOULDBLOCK && attempt < kLockTries) {
                std::this_thread::sleep_for(kLockRetry);
                continue;
            }
            error = errno == EWOULDBLOCK ? "cannot make the link " + link +
                                               ": a running simulate serves it (it holds " + lock + ")"
                                         : "cannot make the link " + link + ": " + lock + ": " + errorText();
            return false;
        }
        // Locked: still the file of that name, not one its last holder
        // removed meanwhile?
        struct stat named {};
        if (stat(lock.c_str(), &named) == 0 && named.st_ino == file.st_ino && named.st_dev == file.st_dev) {
            return true;
        }
        ::close(fd);
    }
}

}  // namespace

std::unique_ptr<DeviceLink> DeviceLink::create(const std::string &path, const std::string &device,
                                               std::string &error) {
    if (path.empty() || !fits(path) || !fits(device)) {
        error = "cannot make the link '" + path + "': not a usable path";
        return nullptr;
    }
    const std::string lock = linkLockPath(path);
    int fd = -1;
    bool found = false;
    if (!takeLock(path, lock, fd, found, error)) {
        return nullptr;
    }
    const auto fail = [&](const std::string &why) -> std::unique_ptr<DeviceLink> {
        error = why;
        if (!found) {
            unlink(lock.c_str());
        }
        ::close(fd);
        return nullptr;
    };
    // A link a simulate left behind, to the target its lock holds, is
    // replaced; every other file of that name is kept.
    struct stat there {};
    if (lstat(path.c_str(), &there) == 0) {
        char target[kLongestPath];
        const ssize_t length =
            S_ISLNK(there.st_mode) ? readlink(path.c_str(), target, sizeof target - 1) : -1;
        const bool left = found && length > 0 &&
                          holdsTarget(lockText(fd), std::string(target, static_cast<std::size_t>(length)));
        if (!left) {
            return fail("cannot make the link " + path + ": a file of that name exists (not replaced)");
        }
        if (unlink(path.c_str()) != 0) {
            return fail("cannot replace the link " + path + " a simulate left: " + errorText());
        }
        writeErr("dorvelnix-host: the link " + conformance::escapedControls(path) +
                 " a simulate left when it ended is replaced\n");
    }
    if (!writeLock(fd, device + "\n")) {
        return fail("cannot make the link " + path + ": " + lock + ": " + errorText());
    }
    if (symlink(device.c_str(), path.c_str()) != 0) {
        return fail(errno == EEXIST
                        ? "cannot make the link " + path + ": a file of that name exists (not replaced)"
                        : "cannot make the link " + path + ": " + errorText());
    }
    keep(linkPath, path);
    keep(linkTarget, device);
    keep(lockPath, lock);
    lockFd = fd;
    cleanUpOnEveryExit(removeNow);
    return std::unique_ptr<DeviceLink>(new DeviceLink(path));
}

DeviceLink::~DeviceLink() {
    cleanUpNoLonger();
    removeNow();
    ::close(lockFd);
    lockFd = -1;
}

bool DeviceLink::moveTo(const std::string &device, std::string &error) {
    if (!fits(device) || !fits(path_ + ".new-" + std::to_string(getpid()))) {
        error = "cannot move the link " + path_ + ": too long a path";
        return false;
    }
    if (!pointsAt(linkPath, linkTarget)) {
        error = "the link " + path_ + " is no longer the one made here: left alone";
        return false;
    }
    // Both targets while the link moves: whichever it points at is ours.
    if (!writeLock(lockFd, std::string(linkTarget) + "\n" + device + "\n")) {
        error = "cannot move the link " + path_ + ": " + lockPath + ": " + errorText();
        return false;
    }
    const std::string beside = path_ + ".new-" + std::to_string(getpid());
    if (symlink(device.c_str(), beside.c_str()) != 0) {
        error = "cannot move the link " + path_ + ": " + errorText();
        return false;
    }
    {
        // The handlers must see the link and its target change together.
        const InterruptionsBlocked blocked;
        if (rename(beside.c_str(), path_.c_str()) != 0) {
            error = "cannot move the link " + path_ + ": " + errorText();
            unlink(beside.c_str());
            return false;
        }
        keep(linkTarget, device);
    }
    writeLock(lockFd, device + "\n");
    return true;
}

}  // namespace dorvelnix::host
