/*
 * Carries out the port operations that a plug-in calls through a device record, on a tty in raw
 * 8N1. attachTo puts the object's address and the callback table into the record, and each
 * callback turns the handle back into the port and calls its method. read fetches up to 256 bytes
 * at once into a buffer and hands them out through takeInput; close, flush and the destructor wipe
 * what is left there. The other operations need a successful open first, and failures go through
 * fail, which keeps the first message until the next open.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "interruption.h"
#include "plugin_crash.h"
#include "secret.h"

namespace dorvelnix::host {
namespace {

constexpr std::int32_t kFailed = -1;
constexpr std::int64_t kLongestWaitMs = 24LL * 60 * 60 * 1000;

SerialPort &self(void *handle) { return *static_cast<SerialPort *>(handle); }

struct BaudEntry {
    long baud;
    speed_t speed;
};

constexpr BaudEntry kBaudRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

std::string errorText() { return std::strerror(errno); }

// Why a read or write failed: a hang-up by that name, the rest by errno.
std::string failureCause(int error) {
    return error == EIO ? "the line hung up (" + std::string(std::strerror(error)) + ")"
                        : std::strerror(error);
}

}  // namespace

std::optional<speed_t> baudRate(long baud) {
    for (const BaudEntry &entry : kBaudRates) {
        if (entry.baud == baud) {
            return entry.speed;
        }
    }
    return std::nullopt;
}

// The last rate is joined by " or ": with eight rates, i = 7 makes i + 1 equal kCount, which gives
// "57600 or 115200".
std::string supportedBaudRates() {
    std::string listed;
    constexpr std::size_t kCount = std::size(kBaudRates);
    for (std::size_t i = 0; i < kCount; ++i) {
        listed += (i == 0 ? "" : i + 1 == kCount ? " or " : ", ") + std::to_string(kBaudRates[i].baud);
    }
    return listed;
}

// Raw 8N1 from whatever state the device was left in: no flow control in
// either direction (software or hardware), no mapping or stripping of any
// input or output byte, no echo, no line editing, no signals.
void makeRaw8N1(termios &settings) {
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

SerialPort::SerialPort(std::string devicePath, speed_t speed, std::chrono::milliseconds timeoutUnit)
    : devicePath_(std::move(devicePath)), speed_(speed), timeoutUnit_(timeoutUnit) {}

// Does not go through close(), which would record a failure for a port that is not open.
SerialPort::~SerialPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    dropInput();
}

// The first callback ignores its integer argument: the speed is the one given to the constructor.
const PortOps &SerialPort::ops() {
    // Called from inside the plug-in: a fault in here is the host's own.
    static const PortOps table = {
        [](void *h, std::int32_t) {
            const HostCode host;
            return self(h).open();
        },
        [](void *h) {
            const HostCode host;
            return self(h).close();
        },
        [](void *h, char *bytes, std::int32_t count, std::int32_t timeout) {
            const HostCode host;
            return self(h).read(bytes, count, timeout);
        },
        [](void *h, const char *bytes, std::int32_t count) {
            const HostCode host;
            return self(h).write(bytes, count);
        },
        [](void *h) {
            const HostCode host;
            return self(h).flush();
        },
    };
    return table;
}

// The record holds a bare pointer to this port, so the port must outlive every call made through
// the record.
void SerialPort::attachTo(DeviceRecord &record) {
    record.portHandle = this;
    record.portOps = &ops();
}

std::int32_t SerialPort::fail(const std::string &what) {
    // The first failure is the cause: after a failed read the plug-in still
    // writes the end command, which fails for the same reason.
    if (lastError_.empty()) {
        lastError_ = what;
    }
    return kFailed;
}

// Opening an open port closes it first, and the error is cleared after that, so a failure of that
// close is not kept. fd_ is set only once all settings have been accepted; until then it stays -1.
std::int32_t SerialPort::open() {
    if (fd_ >= 0) {
        close();
    }
    lastError_.clear();
    // Non-blocking so that opening does not wait for a carrier.
    const int fd = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot open " + devicePath_ + ": " + errorText());
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        // Taken before ::close, which may overwrite errno.
        const std::string why = errorText();
        ::close(fd);
        return fail("cannot configure " + devicePath_ + ": " + why);
    }
    makeRaw8N1(settings);
    const int flags = fcntl(fd, F_GETFL);
    if (cfsetispeed(&settings, speed_) != 0 || cfsetospeed(&settings, speed_) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const std::string why = errorText();
        ::close(fd);
        return fail("cannot configure " + devicePath_ + ": " + why);
    }
    fd_ = fd;
    return 0;
}

std::int32_t SerialPort::close() {
    if (fd_ < 0) {
        return fail("close: the port is not open");
    }
    dropInput();
    // fd_ becomes -1 whatever the result, so a failed close is not repeated on a number that may
    // by then belong to another file.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : fail("close " + devicePath_ + ": " + errorText());
}

// Needs a count of at least 1, which read checks. If a system read brought 5 bytes and the caller
// takes one at a time, inputStart_ goes from 0 to 5; the fifth call makes it equal inputEnd_, and
// the buffer is wiped and reset.
std::int32_t SerialPort::takeInput(char *bytes, std::int32_t count) {
    const std::size_t taken = std::min(static_cast<std::size_t>(count), inputEnd_ - inputStart_);
    std::memcpy(bytes, input_.data() + inputStart_, taken);
    inputStart_ += taken;
    if (inputStart_ == inputEnd_) {
        dropInput();
    }
    return static_cast<std::int32_t>(taken);
}

// Wipes from the start of the buffer, so bytes already handed out go as well as those still
// waiting.
void SerialPort::dropInput() {
    secureWipe(input_.data(), inputEnd_);
    inputStart_ = 0;
    inputEnd_ = 0;
}

std::int32_t SerialPort::read(char *bytes, std::int32_t count, std::int32_t timeout) {
    if (fd_ < 0) {
        return fail("read: the port is not open");
    }
    // A negative count would turn into a huge size in takeInput, and a count of 0 would return 0,
    // which means a time-out to the caller.
    if (count < 1) {
        return fail("read: bad count " + std::to_string(count));
    }
    // Checked ahead of the buffer, so that an interruption ends the entry even while keys are
    // still waiting there.
    if (const int signal = interruptingSignal(); signal != 0) {
        return fail("read " + devicePath_ + ": interrupted by " + signalName(signal));
    }
    // The plug-in reads one byte at a time; a keypad that sends faster than
    // that is served from what the last system read brought, without a
    // system call. Data that is there ends the wait at once, as poll would.
    if (inputStart_ < inputEnd_) {
        return takeInput(bytes, count);
    }
    // Clamped before multiplying so that the product stays small: at 100 ms a unit it is at most
    // 8,640,000,000. The second limit, in the deadline, brings that down to 86,400,000 ms, which
    // fits poll's int.
    const std::int64_t waitMs = std::clamp<std::int64_t>(timeout, 0, kLongestWaitMs) * timeoutUnit_.count();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(waitMs, kLongestWaitMs));
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready[2] = {{fd_, POLLIN, 0}, {interruptionFd(), POLLIN, 0}};
        const int polled = poll(ready, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return fail("read " + devicePath_ + ": " + errorText());
        }
        // Looked at before the time-out and the data, so an interruption wins over keys that
        // arrive in the same poll.
        if (ready[1].revents != 0) {
            return fail("read " + devicePath_ + ": interrupted by " + signalName(interruptingSignal()));
        }
        if (polled == 0) {
            return 0;  // time-out
        }
        // The buffer is empty here and both indexes are 0, since waiting bytes were returned
        // above; filling it from the start overwrites nothing.
        const ssize_t got = ::read(fd_, input_.data(), input_.size());
        if (got > 0) {
            inputEnd_ = static_cast<std::size_t>(got);
            return takeInput(bytes, count);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return fail(got == 0 ? "read " + devicePath_ + ": the line hung up"
                             : "read " + devicePath_ + ": " + failureCause(errno));
    }
}

std::int32_t SerialPort::write(const char *bytes, std::int32_t count) {
    if (fd_ < 0) {
        return fail("write: the port is not open");
    }
    std::size_t sent = 0;
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    while (sent < total) {
        const ssize_t put = ::write(fd_, bytes + sent, total - sent);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return fail("write " + devicePath_ + ": " + failureCause(errno));
        }
        sent += static_cast<std::size_t>(put);
    }
    return count;
}

std::int32_t SerialPort::flush() {
    if (fd_ < 0) {
        return fail("flush: the port is not open");
    }
    // Keeps the last result for the check below, so the buffered input is dropped even when
    // draining failed.
    int drained = 0;
    while ((drained = tcdrain(fd_)) != 0 && errno == EINTR) {
    }
    dropInput();  // stale too, like what the device still holds
    if (drained != 0 || tcflush(fd_, TCIFLUSH) != 0) {
        return fail("flush " + devicePath_ + ": " + errorText());
    }
    return 0;
}

}  // namespace dorvelnix::host
