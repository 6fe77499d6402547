// One open serial line, as the platform offers it: raw 8 data bits, no
// parity, one stop bit, no flow control of any kind. SerialPort keeps the
// port operations' bookkeeping on top of it; this is the part that differs
// by platform, one source file each (platform/*/serial_device.cpp).
//
// The simulator's link is opened the same way: on Linux the terminal end of
// a pseudo-terminal pair, on Windows the client end of a named pipe, so the
// host always talks to a real handle through the kernel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/line/line_settings.h"

namespace dorvelnix::host {

// A serial device as one names it here, for the help and messages.
#if defined(_WIN32)
constexpr char kExamplePort[] = "COM3";
constexpr char kPortsHelp[] = "COM port DEVICE (COM3, COM3: or \\\\.\\COM10)";
#else
constexpr char kExamplePort[] = "/dev/ttyUSB0";
constexpr char kPortsHelp[] = "serial DEVICE (e.g. /dev/ttyUSB0)";
#endif

class SerialDevice {
public:
    // Opens and configures the device `name` (Linux: "/dev/ttyUSB0";
    // Windows: "COM3", "COM3:", "\\.\COM10") at `baud`, which must be one of the
    // supported rates. On failure returns nothing and sets `error` to one
    // line such as "cannot open COM3: no such port".
    static std::unique_ptr<SerialDevice> open(const std::string &name, long baud, std::string &error);
    // Closes the device; false, with `error` set, when the system reports a
    // failure. The destructor closes it too.
    bool close(std::string &error);
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Waits up to `wait` for data, or until the tool is interrupted
    // (interruption.h). Returns the number of bytes read (1 to `count`), 0
    // when nothing came in time, kFailed on an error or a hang-up (with
    // `error` set), kInterrupted.
    std::int32_t read(char *bytes, std::int32_t count, std::chrono::milliseconds wait, std::string &error);
    static constexpr std::int32_t kFailed = -1;
    static constexpr std::int32_t kInterrupted = -2;
    // The longest one read waits, whatever it is asked for: a day.
    static constexpr std::int64_t kLongestWaitMs = 24LL * 60 * 60 * 1000;
    // Sends every byte; false on error.
    bool write(const char *bytes, std::size_t count, std::string &error);
    // Waits until everything written has gone out, then drops stale input.
    bool flush(std::string &error);

    const std::string &name() const { return name_; }

    struct Native;  // the platform's handle and what goes with it

private:
    SerialDevice(std::string name, std::unique_ptr<Native> native);
    std::string name_;
    std::unique_ptr<Native> native_;
};

}  // namespace dorvelnix::host
