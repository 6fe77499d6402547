// POSIX: a tty (a serial device, or the simulator's pseudo-terminal) in raw
// 8N1 without flow control; reads wait through poll, beside the tool's
// interruption.

#include "platform/linux/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/linux/write_all.h"
#include "port/serial_device.h"
#include "support/interruption.h"

namespace dorvelnix::host {
namespace {

struct BaudEntry {
    long baud;
    speed_t speed;
};

constexpr BaudEntry kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// Catches a rate added to one table and not the other; it compares the counts, not the values.
static_assert(std::size(kSpeeds) == std::size(kBaudRates));

std::string errorText() { return std::strerror(errno); }

// Why a read or write failed: a hang-up by that name, the rest by errno.
std::string failureCause(int error) {
    return error == EIO ? "the line hung up (" + std::string(std::strerror(error)) + ")"
                        : std::strerror(error);
}

}  // namespace

// Raw 8N1 from whatever state the device was left in: no flow control in
// either direction (software or hardware), no mapping or stripping of any
// input or output byte, no echo, no line editing, no signals.
void makeRaw8N1(termios &settings) {
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    // Masked rather than zeroed, because the speed bits live in this field on Linux. CSIZE has to
    // be cleared before CS8 is set, or old size bits could remain. CLOCAL ignores the modem
    // control lines, and CREAD turns the receiver on.
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // A blocking read returns once at least one byte is there, with no timer between bytes.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

// Owns the descriptor: each early return in open after the device is opened closes it through this
// destructor.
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
    // The rate is looked up before the device is opened, so an unsupported one leaves the device
    // untouched.
    const auto entry = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [baud](const BaudEntry &e) { return e.baud == baud; });
    if (entry == std::end(kSpeeds)) {
        error = "cannot configure " + name + ": unsupported baud rate " + std::to_string(baud);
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
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        error = "cannot configure " + name + ": " + errorText();
        return nullptr;
    }
    makeRaw8N1(settings);
    // Reading the flags may fail with -1, which is tested below before they are used. Blocking
    // mode comes back last, once the settings are in place.
    const int flags = fcntl(fd, F_GETFL);
    if (cfsetispeed(&settings, entry->speed) != 0 || cfsetospeed(&settings, entry->speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot configure " + name + ": " + errorText();
        return nullptr;
    }
    return std::unique_ptr<SerialDevice>(new SerialDevice(name, std::move(native)));
}

bool SerialDevice::close(std::string &error) {
    // The descriptor is forgotten before it is closed, even if closing fails, so neither a second
    // close nor the destructor can close a number that has since been reused. A second call
    // returns true.
    const int fd = std::exchange(native_->fd, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        error = "close " + name_ + ": " + errorText();
        return false;
    }
    return true;
}

// Returns the number of bytes read, 0 at the time-out, kInterrupted, or kFailed with the error
// filled in. It does not wait for the full count: asked for 16 bytes with 3 waiting, it returns 3.
std::int32_t SerialDevice::read(char *bytes, std::int32_t count, std::chrono::milliseconds wait,
                                std::string &error) {
    const int fd = native_->fd;
    const int interruption = static_cast<int>(reinterpret_cast<std::intptr_t>(interruptionWaitable()));
    // A negative wait becomes 0, which looks once without waiting.
    const std::int64_t waitMs = std::clamp<std::int64_t>(wait.count(), 0, kLongestWaitMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of ending before the deadline. Once
        // the deadline has passed, the 0 below matters: a negative time-out would make poll wait
        // without end.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready[2] = {{fd, POLLIN, 0}, {interruption, POLLIN, 0}};
        const int polled = poll(ready, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            error = "read " + name_ + ": " + errorText();
            return kFailed;
        }
        // Looked at before the data: when both are ready the interruption wins, and the bytes stay
        // unread in the terminal.
        if (ready[1].revents != 0) {
            return kInterrupted;
        }
        if (polled == 0) {
            return 0;  // time-out
        }
        const ssize_t got = ::read(fd, bytes, static_cast<std::size_t>(count));
        if (got > 0) {
            return static_cast<std::int32_t>(got);
        }
        // Nothing was read after all; the next round waits only for what is left until the same
        // deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // poll reported the line ready, so a read of 0 bytes means a hang-up here, not a time-out.
        // There is no errno for it.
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
    int drained = 0;
    // Output already written is sent out first, and a signal only restarts that wait. Then
    // TCIFLUSH drops received bytes nobody has read, leaving output alone.
    while ((drained = tcdrain(native_->fd)) != 0 && errno == EINTR) {
    }
    if (drained != 0 || tcflush(native_->fd, TCIFLUSH) != 0) {
        error = "flush " + name_ + ": " + errorText();
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
