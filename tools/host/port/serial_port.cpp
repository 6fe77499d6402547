/*
 * Carries out the port operations on a SerialDevice, which exists only between open() and close().
 * A read is served from the input buffer while that holds bytes; otherwise one device read refills
 * it. Failures go through fail(), which keeps the first message, and reads end in readEnded(),
 * which keeps the first read failure. Both records last until the next open().
 */
#include "host/port/serial_port.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "host/port/host_port_table.h"
#include "host/process/interruption.h"
#include "host/support/secret.h"
#include "host/support/wording.h"

namespace dorvelnix::host {
namespace {

// The device's own kInterrupted, -2, is turned into this too, so the port's callers meet one error
// value.
constexpr std::int32_t kFailed = -1;

}  // namespace

bool supportedBaud(long baud) {
    return std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates);
}

std::string supportedBaudRates() {
    std::string listed;
    constexpr std::size_t kCount = std::size(kBaudRates);
    for (std::size_t i = 0; i < kCount; ++i) {
        // Three rates a, b and c would read "a, b or c".
        listed += (i == 0 ? "" : i + 1 == kCount ? " or " : ", ") + std::to_string(kBaudRates[i]);
    }
    return listed;
}

std::string timeoutText(std::int32_t units, std::chrono::milliseconds unit) {
    return counted(units, "unit", "units") + " of " + std::to_string(unit.count()) +
           " ms = " + seconds(units * unit);
}

SerialPort::SerialPort(std::string devicePath, long baud, std::chrono::milliseconds timeoutUnit)
    : devicePath_(std::move(devicePath)), baud_(baud), timeoutUnit_(timeoutUnit) {}

// Wipes input nobody took; the device closes itself when its pointer is destroyed.
SerialPort::~SerialPort() { dropInput(); }

const PortOps &SerialPort::ops() { return portTableOf<SerialPort>(); }

// The record keeps a plain pointer, so the port must outlive its use. A recording or trace has to
// be added after this call, since it wraps what the record holds at that moment.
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

std::int32_t SerialPort::open() {
    if (device_) {
        close();
    }
    // Cleared after the close above, so that a failure to close the old device does not pass for
    // the cause of a later one.
    lastError_.clear();
    readFailure_ = {};
    lastReadGot_ = 0;
    std::string error;
    device_ = SerialDevice::open(devicePath_, baud_, error);
    return device_ ? 0 : fail(error);
}

std::int32_t SerialPort::close() {
    if (!device_) {
        return fail("close: the port is not open");
    }
    dropInput();
    std::string error;
    const bool closed = device_->close(error);
    // Let go even when closing failed: an empty `device_` is what marks the port as not open.
    device_.reset();
    return closed ? 0 : fail(error);
}

// Needs a count of at least 1 and a buffer that is not empty. With 5 bytes held and a count of 1,
// it hands out one and leaves four; the take that reaches the end wipes the buffer.
std::int32_t SerialPort::takeInput(char *bytes, std::int32_t count) {
    const std::size_t taken = std::min(static_cast<std::size_t>(count), inputEnd_ - inputStart_);
    std::memcpy(bytes, input_.data() + inputStart_, taken);
    inputStart_ += taken;
    if (inputStart_ == inputEnd_) {
        dropInput();
    }
    return static_cast<std::int32_t>(taken);
}

// Wipes from the start of the buffer, so bytes already taken go as well as those still waiting.
void SerialPort::dropInput() {
    secureWipe(input_.data(), inputEnd_);
    inputStart_ = 0;
    inputEnd_ = 0;
}

// A time-out counts as a failure here, although it sets no lastError(). If the device fails after
// a time-out, readFailure() still tells of the time-out.
std::int32_t SerialPort::readEnded(std::int32_t got, ReadFailure failure) {
    lastReadGot_ = got;
    if (got <= 0 && readFailure_.kind == ReadFailure::Kind::None) {
        readFailure_ = failure;
    }
    return got;
}

std::int32_t SerialPort::read(char *bytes, std::int32_t count, std::int32_t timeout) {
    constexpr ReadFailure kDeviceFailed{ReadFailure::Kind::Failed};
    if (!device_) {
        return readEnded(fail("read: the port is not open"), kDeviceFailed);
    }
    if (count < 1) {
        return readEnded(fail("read: bad count " + std::to_string(count)), kDeviceFailed);
    }
    // Comes before the buffer, so an interruption ends the read even while bytes are waiting.
    if (const int signal = interruptingSignal(); signal != 0) {
        return readEnded(fail(std::string("read interrupted by ") + signalName(signal)),
                         {ReadFailure::Kind::Interrupted, 0, signal});
    }
    // The plug-in reads one byte at a time; a keypad that sends faster than
    // that is served from what the last system read brought, without a
    // system call. Data that is there ends the wait at once.
    if (inputStart_ < inputEnd_) {
        return readEnded(takeInput(bytes, count), {});
    }
    // Limiting the units before multiplying keeps the product within 64 bits for ordinary units:
    // 60 units of 100 ms give 6000 ms. The product is limited to a day again below.
    const std::int64_t waitMs =
        std::clamp<std::int64_t>(timeout, 0, SerialDevice::kLongestWaitMs) * timeoutUnit_.count();
    std::string error;
    // Asks for a whole buffer, not for `count`, so that a burst is fetched in one system read.
    const std::int32_t got =
        device_->read(input_.data(), static_cast<std::int32_t>(input_.size()),
                      std::chrono::milliseconds(std::min(waitMs, SerialDevice::kLongestWaitMs)), error);
    if (got == SerialDevice::kInterrupted) {
        const int signal = interruptingSignal();
        return readEnded(fail(std::string("read interrupted by ") + signalName(signal)),
                         {ReadFailure::Kind::Interrupted, 0, signal});
    }
    if (got < 0) {
        return readEnded(fail(error), kDeviceFailed);
    }
    if (got == 0) {
        return readEnded(0, {ReadFailure::Kind::TimedOut, std::max<std::int32_t>(timeout, 0), 0});
    }
    // `inputStart_` is already 0: the buffer is empty here, and emptying it resets both ends.
    inputEnd_ = static_cast<std::size_t>(got);
    return readEnded(takeInput(bytes, count), {});
}

std::int32_t SerialPort::write(const char *bytes, std::int32_t count) {
    if (!device_) {
        return fail("write: the port is not open");
    }
    std::string error;
    if (count > 0 && !device_->write(bytes, static_cast<std::size_t>(count), error)) {
        return fail(error);
    }
    // Counted only once the whole write succeeded; what a failed write did send is not included.
    written_ += static_cast<std::uint64_t>(std::max(count, 0));
    return count;
}

std::int32_t SerialPort::flush() {
    if (!device_) {
        return fail("flush: the port is not open");
    }
    dropInput();  // stale too, like what the device still holds
    std::string error;
    return device_->flush(error) ? 0 : fail(error);
}

}  // namespace dorvelnix::host
