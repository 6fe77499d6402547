// POSIX: a tty (a serial device, or the simulator's pseudo-terminal) in raw
// 8N1 without flow control; reads wait through poll.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "serial_device.h"

namespace dorvelnix::host {
namespace {

// A day is 86,400,000 ms, which fits the int that poll takes (at most 2,147,483,647), so the cast
// in read cannot overflow.
constexpr std::int64_t kLongestWaitMs = 24LL * 60 * 60 * 1000;

struct BaudEntry {
    long baud;
    speed_t speed;
};

constexpr BaudEntry kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

std::string errorText() { return std::strerror(errno); }

// Only an exact match counts: 9600 gives B9600, while 9601 returns false and leaves `speed` as it
// was.
bool speedFor(long baud, speed_t &speed) {
    for (const BaudEntry &entry : kSpeeds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

// Owns the descriptor: a return from open after a failed setting closes it through this
// destructor, and -1 means there is nothing to close.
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

// Defined here, where Native is complete, because destroying the unique_ptr needs the whole type.
SerialDevice::~SerialDevice() = default;

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string &name, long baud, std::string &error) {
    auto native = std::make_unique<Native>();
    speed_t speed = B9600;
    if (!speedFor(baud, speed)) {
        error = "cannot configure " + name + ": unsupported baud rate " + std::to_string(baud);
        return nullptr;
    }
    // Non-blocking so that opening does not wait for a carrier.
    native->fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (native->fd < 0) {
        error = "cannot open " + name + ": " + errorText();
        return nullptr;
    }
    const int fd = native->fd;
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        error = "cannot configure " + name + ": " + errorText();
        return nullptr;
    }
    cfmakeraw(&settings);  // 8 data bits, no parity, no translation of any byte
    // cfmakeraw leaves the stop bits and hardware flow control as the device had them, so both are
    // cleared here.
    settings.c_cflag &= static_cast<tcflag_t>(~(CSTOPB | CRTSCTS));
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
    // With VMIN 1 and VTIME 0 a system read does not return 0 merely because no byte has come, so
    // read can take 0 for a hang-up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // Blocking mode comes back only once CLOCAL is in force. write relies on it: it has no branch
    // for EAGAIN and would report a full output queue as a failure.
    const int flags = fcntl(fd, F_GETFL);
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot configure " + name + ": " + errorText();
        return nullptr;
    }
    return std::unique_ptr<SerialDevice>(new SerialDevice(name, std::move(native)));
}

std::int32_t SerialDevice::read(char *bytes, std::int32_t count, std::chrono::milliseconds wait,
                                std::string &error) {
    const int fd = native_->fd;
    const std::int64_t waitMs = std::clamp<std::int64_t>(wait.count(), 0, kLongestWaitMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Counted from a fixed deadline, so retries do not lengthen the wait. Rounding up turns
        // 0.4 ms left into 1 ms instead of an early time-out, and a passed deadline becomes 0
        // below because poll takes a negative number as no limit.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            error = "read " + name_ + ": " + errorText();
            return -1;
        }
        if (polled == 0) {
            return 0;  // time-out
        }
        const ssize_t got = ::read(fd, bytes, static_cast<std::size_t>(count));
        if (got > 0) {
            return static_cast<std::int32_t>(got);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // poll also wakes for a hang-up, which then shows up here as 0 bytes or as EIO.
        error = got == 0 || errno == EIO ? "read " + name_ + ": the line hung up"
                                         : "read " + name_ + ": " + errorText();
        return -1;
    }
}

bool SerialDevice::write(const char *bytes, std::size_t count, std::string &error) {
    std::size_t sent = 0;
    while (sent < count) {
        // The system may take only part: if 3 of 10 bytes go, the next round sends 7 from offset
        // 3.
        const ssize_t put = ::write(native_->fd, bytes + sent, count - sent);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            error = "write " + name_ + ": " + errorText();
            return false;
        }
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

bool SerialDevice::flush(std::string &error) {
    int drained = 0;
    while ((drained = tcdrain(native_->fd)) != 0 && errno == EINTR) {
    }
    // If draining failed, tcflush is skipped and errno is still tcdrain's. Draining first means
    // that input arriving meanwhile is dropped too.
    if (drained != 0 || tcflush(native_->fd, TCIFLUSH) != 0) {
        error = "flush " + name_ + ": " + errorText();
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
