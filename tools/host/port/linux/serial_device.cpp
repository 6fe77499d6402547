// POSIX: a tty (a serial device, or the simulator's pseudo-terminal) in raw
// 8N1 without flow control; reads wait through poll, beside the tool's
// interruption.

#include "host/line/linux/line_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "host/port/serial_device.h"
#include "host/process/interruption.h"
#include "host/simulator/link_lock.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

// Reads errno at the moment of the call, so it has to run before anything else that can set errno.
std::string errorText() { return std::strerror(errno); }

// Why a read or write failed: a hang-up by that name, the rest by errno.
std::string failureCause(int error) {
    return error == EIO ? "the line hung up (" + std::string(std::strerror(error)) + ")"
                        : std::strerror(error);
}

}  // namespace

// Owns the descriptor; -1 means there is none. Its destructor closes whatever is still held, so
// each early return in open() below releases the device by itself.
struct SerialDevice::Native {
    int fd = -1;
    ~Native() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

SerialDevice::SerialDevice(std::string name, std::unique_ptr<Native> native)
    : name_(std::move(name)), native_(std::move(native)) {}

SerialDevice::~SerialDevice() = default;

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string &name, long baud, std::string &error) {
    // A link a killed simulate left may now lead to another program's
    // terminal: the plug-in must not talk to it.
    if (const std::string stale = staleLinkReason(name); !stale.empty()) {
        error = "cannot open " + name + ": " + stale;
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    // Non-blocking so that opening does not wait for a carrier.
    native->fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (native->fd < 0) {
        error = "cannot open " + name + ": " + errorText();
        return nullptr;
    }
    const int fd = native->fd;
    std::string why;
    if (!configureLine(fd, baud, why)) {
        error = "cannot configure " + name + ": " + why;
        return nullptr;
    }
    // O_NONBLOCK served only the opening. It is cleared and the other flags kept, so that a write
    // waits for room in the output queue instead of failing with EAGAIN.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot configure " + name + ": " + errorText();
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<SerialDevice>(new SerialDevice(name, std::move(native)));
}

bool SerialDevice::close(std::string &error) {
    // The descriptor is given up before the system close. Even when that fails, neither the
    // destructor nor a second close() tries the same number again, which might belong to another
    // file by then. A second call finds -1 and returns true.
    const int fd = std::exchange(native_->fd, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        error = "close " + name_ + ": " + errorText();
        return false;
    }
    return true;
}

std::int32_t SerialDevice::read(char *bytes, std::int32_t count, std::chrono::milliseconds wait,
                                std::string &error) {
    const int fd = native_->fd;
    const int interruption = static_cast<int>(reinterpret_cast<std::intptr_t>(interruptionWaitable()));
    // A negative wait becomes 0, a single look without waiting. The upper limit, 86,400,000 ms,
    // still fits the int that poll takes.
    const std::int64_t waitMs = std::clamp<std::int64_t>(wait.count(), 0, kLongestWaitMs);
    // The deadline is fixed once, so going round the loop again does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Rounded up so that poll does not end early: with 29.7 ms left it gets 30.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready[2] = {{fd, POLLIN, 0}, {interruption, POLLIN, 0}};
        // Past the deadline the rest is negative, which poll would take as waiting forever; hence
        // at least 0.
        const int polled = poll(ready, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            error = "read " + name_ + ": " + errorText();
            return kFailed;
        }
        // Looked at before the data: when both are ready the interruption wins and the input stays
        // unread in the device.
        if (ready[1].revents != 0) {
            return kInterrupted;
        }
        if (polled == 0) {
            return 0;  // time-out
        }
        // poll also wakes for a hang-up or a device error without data; the read then brings out
        // which it was.
        const ssize_t got = ::read(fd, bytes, static_cast<std::size_t>(count));
        if (got > 0) {
            return static_cast<std::int32_t>(got);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of file must not be returned as 0, which callers take for a time-out.
        error =
            got == 0 ? "read " + name_ + ": the line hung up" : "read " + name_ + ": " + failureCause(errno);
        return kFailed;
    }
}

bool SerialDevice::write(const char *bytes, std::size_t count, std::string &error) {
    if (!writeAll(native_->fd, bytes, count)) {
        error = "write " + name_ + ": " + failureCause(errno);
        return false;
    }
    return true;
}

bool SerialDevice::flush(std::string &error) {
    // Output drains first, so input that arrives meanwhile is dropped as well. A signal only
    // restarts the drain.
    int drained = 0;
    while ((drained = tcdrain(native_->fd)) != 0 && errno == EINTR) {
    }
    if (drained != 0 || tcflush(native_->fd, TCIFLUSH) != 0) {
        error = "flush " + name_ + ": " + errorText();
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
