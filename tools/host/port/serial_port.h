// The host's port on a serial device (or the simulator's link): the five
// port operations of the record, on a line in raw 8N1 (serial_device.h).
//
// Time-outs: the plug-in passes its read time-out as a number of units (60
// or 999); one unit lasts `timeoutUnit`, by default a tenth of a second, so
// 60 waits 6 s and 999 waits 99.9 s.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "dorvelnix.h"
#include "host/port/serial_device.h"

namespace dorvelnix::host {

constexpr std::chrono::milliseconds kDefaultTimeoutUnit{100};
constexpr long kDefaultBaud = 9600;

// Whether `baud` is one of the supported rates (kBaudRates).
bool supportedBaud(long baud);

// The supported baud rates as a person reads them: "1200, 2400, ... or 115200".
std::string supportedBaudRates();

// A read time-out of `units` as a person reads it: "60 units of 100 ms = 6 s".
std::string timeoutText(std::int32_t units, std::chrono::milliseconds unit);

// How the first read that failed since the port opened failed.
struct ReadFailure {
    enum class Kind {
        None,         // no read failed
        TimedOut,     // no byte came within `timeout` units
        Interrupted,  // the tool was interrupted by `signal`
        Failed,       // the device failed: the port's lastError() says how
    };
    Kind kind = Kind::None;
    std::int32_t timeout = 0;
    int signal = 0;
};

class SerialPort {
public:
    SerialPort(std::string devicePath, long baud, std::chrono::milliseconds timeoutUnit);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Puts this port into a record, as the host does after addDevice.
    void attachTo(DeviceRecord &record);

    // Why the last operation failed, e.g. "cannot open /dev/ttyS0: ...".
    const std::string &lastError() const { return lastError_; }
    const ReadFailure &readFailure() const { return readFailure_; }
    // Whether the last read brought at least one byte.
    bool lastReadGotBytes() const { return lastReadGot_ > 0; }
    std::chrono::milliseconds timeoutUnit() const { return timeoutUnit_; }

    std::int32_t open();
    // The port operation: the selector the plug-in passes means nothing here.
    std::int32_t open(std::int32_t /*selector*/) { return open(); }
    std::int32_t close();
    // Waits up to `timeout` units for data; returns the number of bytes read
    // (at most `count`), 0 on time-out, -1 on error. What one system read
    // brings beyond `count` is kept for the next reads, which return it at
    // once; closing or flushing the port drops it.
    std::int32_t read(char *bytes, std::int32_t count, std::int32_t timeout);
    // Writes every byte; returns `count`, or -1 on error.
    std::int32_t write(const char *bytes, std::int32_t count);
    // How many bytes the writes have sent since the port was made.
    std::uint64_t bytesWritten() const { return written_; }
    // Waits until everything written has gone out, then drops stale input.
    std::int32_t flush();

    static const PortOps &ops();

private:
    std::int32_t fail(const std::string &what);
    // Notes the read's result, and the first failure since open.
    std::int32_t readEnded(std::int32_t got, ReadFailure failure);
    std::int32_t takeInput(char *bytes, std::int32_t count);
    void dropInput();

    std::string devicePath_;
    long baud_;
    std::chrono::milliseconds timeoutUnit_;
    std::unique_ptr<SerialDevice> device_;
    std::string lastError_;
    ReadFailure readFailure_;
    std::int32_t lastReadGot_ = 0;
    std::uint64_t written_ = 0;
    // Bytes read from the device and not yet taken; key bytes, so wiped once
    // taken or dropped.
    std::array<char, 256> input_{};
    std::size_t inputStart_ = 0;
    std::size_t inputEnd_ = 0;
};

}  // namespace dorvelnix::host
