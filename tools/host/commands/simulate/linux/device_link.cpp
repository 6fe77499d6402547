// POSIX: symlink(2) makes the link new or fails; moving it is a new link
// beside it renamed over it. The link's path and target are also kept in
// fixed buffers, so that a signal handler can remove it (readlink and
// unlink are async-signal-safe).

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/commands/simulate/device_link.h"
#include "host/process/exit_cleanup.h"
#include "host/process/interruption.h"

namespace dorvelnix::host {
namespace {

constexpr std::size_t kLongestPath = 4096;

// The one link of the process, as the handlers see it.
char linkPath[kLongestPath] = {};
char linkTarget[kLongestPath] = {};

bool fits(const std::string &text) { return text.size() < kLongestPath; }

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
}

}  // namespace

std::unique_ptr<DeviceLink> DeviceLink::create(const std::string &path, const std::string &device,
                                               std::string &error) {
    if (path.empty() || !fits(path) || !fits(device)) {
        error = "cannot make the link '" + path + "': not a usable path";
        return nullptr;
    }
    if (symlink(device.c_str(), path.c_str()) != 0) {
        error = errno == EEXIST
                    ? "cannot make the link " + path + ": a file of that name exists (not replaced)"
                    : "cannot make the link " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    keep(linkPath, path);
    keep(linkTarget, device);
    cleanUpOnEveryExit(removeNow);
    return std::unique_ptr<DeviceLink>(new DeviceLink(path));
}

DeviceLink::~DeviceLink() {
    cleanUpNoLonger();
    removeNow();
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
    const std::string beside = path_ + ".new-" + std::to_string(getpid());
    if (symlink(device.c_str(), beside.c_str()) != 0) {
        error = "cannot move the link " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // The handlers must see the link and its target change together.
    const InterruptionsBlocked blocked;
    if (rename(beside.c_str(), path_.c_str()) != 0) {
        error = "cannot move the link " + path_ + ": " + std::strerror(errno);
        unlink(beside.c_str());
        return false;
    }
    keep(linkTarget, device);
    return true;
}

}  // namespace dorvelnix::host
