// The serial ports present, with what identifies each, so that a PIN pad is
// found by its USB identity rather than by guessing /dev/ttyUSB* or COM*.
// One source file per platform (port/linux, port/windows): on Linux from
// sysfs and /dev/serial/by-id, on Windows from SetupAPI.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvelnix::host {

struct SerialPortInfo {
    std::string device;             // what --port takes: "/dev/ttyUSB0", "COM3"
    std::vector<std::string> byId;  // Linux: the /dev/serial/by-id links to it
    std::string driver;             // Linux: the kernel driver, e.g. "ftdi_sio"
    std::string description;        // Windows: the friendly name
    struct Usb {
        std::string vendorId;   // four hexadecimal digits, e.g. "0403"
        std::string productId;  // e.g. "6001"
        std::string serial;
        std::string manufacturer;
        std::string product;
    };
    std::optional<Usb> usb;  // a port on a USB device
};

// Every serial port with hardware behind it, in the order of their names
// (ttyS2 before ttyS10). `root` is where the system's files are looked for,
// "" for the system itself (Linux: a directory holding sys/ and dev/, for
// tests only). On failure returns nothing and sets `error`.
std::optional<std::vector<SerialPortInfo>> listSerialPorts(const std::string &root, std::string &error);

// Whether name `a` comes before `b`, numbers by their value.
bool portNameBefore(const std::string &a, const std::string &b);

}  // namespace dorvelnix::host
