// The host's port on a serial device (or the simulator's pseudo-terminal):
// the five port operations of the record, on a tty in raw 8N1.
//
// Time-outs: the plug-in passes its read time-out as a number of units (60
// or 999); one unit lasts `timeoutUnit`, by default a tenth of a second, so
// 60 waits 6 s and 999 waits 99.9 s.
#pragma once

#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "dorvelnix.h"

namespace dorvelnix::host {

constexpr std::chrono::milliseconds kDefaultTimeoutUnit{100};
constexpr long kDefaultBaud = 9600;

// The termios speed for a baud rate, or nothing when it is not supported.
std::optional<speed_t> baudRate(long baud);

// The supported baud rates as a person reads them: "1200, 2400, ... or 115200".
std::string supportedBaudRates();

// Settings for raw 8N1 from whatever state a device was left in: no flow
// control in either direction, no mapping of any byte, no echo, no line
// editing, no signals; CLOCAL and CREAD. The speed is left alone.
void makeRaw8N1(termios &settings);

class SerialPort {
public:
    SerialPort(std::string devicePath, speed_t speed, std::chrono::milliseconds timeoutUnit);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Puts this port into a record, as the host does after addDevice.
    void attachTo(DeviceRecord &record);

    // Why the last operation failed, e.g. "cannot open /dev/ttyS0: ...".
    const std::string &lastError() const { return lastError_; }

    std::int32_t open();
    std::int32_t close();
    // Waits up to `timeout` units for data; returns the number of bytes read
    // (at most `count`), 0 on time-out, -1 on error. What one system read
    // brings beyond `count` is kept for the next reads, which return it at
    // once; closing or flushing the port drops it.
    std::int32_t read(char *bytes, std::int32_t count, std::int32_t timeout);
    // Writes every byte; returns `count`, or -1 on error.
    std::int32_t write(const char *bytes, std::int32_t count);
    // Waits until everything written has gone out, then drops stale input.
    std::int32_t flush();

    static const PortOps &ops();

private:
    std::int32_t fail(const std::string &what);
    std::int32_t takeInput(char *bytes, std::int32_t count);
    void dropInput();

    std::string devicePath_;
    speed_t speed_;
    std::chrono::milliseconds timeoutUnit_;
    int fd_ = -1;
    std::string lastError_;
    // Bytes read from the device and not yet taken; key bytes, so wiped once
    // taken or dropped.
    std::array<char, 256> input_{};
    std::size_t inputStart_ = 0;
    std::size_t inputEnd_ = 0;
};

}  // namespace dorvelnix::host
