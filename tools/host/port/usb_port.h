// A serial port chosen by the USB identity of the device it sits on, as
// --port takes it: "usb:VID:PID" or "usb:VID:PID:SERIAL" (VID and PID four
// hexadecimal digits each, in any case; SERIAL the device's serial number,
// exactly). The same identity filters what `ports` lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/port/serial_ports.h"

namespace dorvelnix::host {

constexpr char kUsbPortPrefix[] = "usb:";

struct UsbIdentity {
    std::string vendorId;   // four hexadecimal digits, small letters
    std::string productId;  // the same
    std::optional<std::string> serial;
};

// Whether `port` names a port by its USB identity (begins with "usb:").
bool namesUsbPort(const std::string &port);

// The identity in `text` ("usb:0403:6001[:A10K3X2B]"); nothing, with
// `error` saying what is wrong, when it is not one.
std::optional<UsbIdentity> parseUsbIdentity(const std::string &text, std::string &error);

// "usb:0403:6001" or "usb:0403:6001:A10K3X2B", the serial number escaped.
std::string usbIdentityText(const UsbIdentity &identity);

// Whether `port` sits on a USB device of that identity.
bool hasUsbIdentity(const SerialPortInfo &port, const UsbIdentity &identity);

// The device of the one serial port present with that identity (below
// `root`, for tests); nothing, with `error` set, when there is none or more
// than one.
std::optional<std::string> findUsbPort(const UsbIdentity &identity, const std::string &root,
                                       std::string &error);

// `port` as a device to open: itself, or the port its USB identity names.
std::optional<std::string> resolvePort(const std::string &port, const std::string &root, std::string &error);

}  // namespace dorvelnix::host
