#include "host/port/usb_port.h"

#include <algorithm>
#include <cctype>

#include "conformance/text/escape.h"

namespace dorvelnix::host {
namespace {

constexpr std::size_t kIdDigits = 4;
constexpr std::size_t kLongestSerial = 126;  // a USB string descriptor's characters
constexpr std::size_t kPortsNamed = 4;       // of several ports found, those named

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

bool isId(const std::string &text) {
    return text.size() == kIdDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

}  // namespace

bool namesUsbPort(const std::string &port) { return port.rfind(kUsbPortPrefix, 0) == 0; }

std::optional<UsbIdentity> parseUsbIdentity(const std::string &text, std::string &error) {
    const std::string shown = "'" + conformance::escaped(text, 80) + "'";
    const std::string form = " (usb:VID:PID or usb:VID:PID:SERIAL, VID and PID four hexadecimal digits)";
    if (!namesUsbPort(text)) {
        error = shown + " is no USB identity" + form;
        return std::nullopt;
    }
    const std::string rest = text.substr(std::string(kUsbPortPrefix).size());
    const std::size_t colon = rest.find(':');
    const std::size_t second = colon == std::string::npos ? std::string::npos : rest.find(':', colon + 1);
    UsbIdentity identity;
    identity.vendorId = lowered(rest.substr(0, colon));
    if (colon != std::string::npos) {
        identity.productId =
            lowered(rest.substr(colon + 1, second == std::string::npos ? second : second - colon - 1));
    }
    if (second != std::string::npos) {
        identity.serial = rest.substr(second + 1);
    }
    if (!isId(identity.vendorId) || !isId(identity.productId) ||
        (identity.serial && (identity.serial->empty() || identity.serial->size() > kLongestSerial))) {
        error = "bad USB identity " + shown + form;
        return std::nullopt;
    }
    return identity;
}

std::string usbIdentityText(const UsbIdentity &identity) {
    return kUsbPortPrefix + identity.vendorId + ":" + identity.productId +
           (identity.serial ? ":" + conformance::escaped(*identity.serial, 80) : "");
}

bool hasUsbIdentity(const SerialPortInfo &port, const UsbIdentity &identity) {
    return port.usb && lowered(port.usb->vendorId) == identity.vendorId &&
           lowered(port.usb->productId) == identity.productId &&
           (!identity.serial || port.usb->serial == *identity.serial);
}

std::optional<std::string> findUsbPort(const UsbIdentity &identity, const std::string &root,
                                       std::string &error) {
    const auto ports = listSerialPorts(root, error);
    if (!ports) {
        return std::nullopt;
    }
    std::vector<std::string> found;
    for (const SerialPortInfo &port : *ports) {
        if (hasUsbIdentity(port, identity)) {
            found.push_back(port.device);
        }
    }
    const std::string named = usbIdentityText(identity);
    if (found.empty()) {
        error = "no serial port is " + named + " (see ports)";
        return std::nullopt;
    }
    if (found.size() > 1) {
        std::string list;
        for (std::size_t i = 0; i < found.size() && i < kPortsNamed; ++i) {
            list += (i == 0 ? "" : ", ") + conformance::escaped(found[i], 80);
        }
        error = std::to_string(found.size()) + " serial ports are " + named + " (" + list +
                (found.size() > kPortsNamed ? ", ..." : "") + ")" +
                (identity.serial ? "" : ": add the serial number, usb:VID:PID:SERIAL");
        return std::nullopt;
    }
    // The listing names devices as the system has them; a made-up system's
    // lie below its root.
    return root + found.front();
}

std::optional<std::string> resolvePort(const std::string &port, const std::string &root, std::string &error) {
    if (!namesUsbPort(port)) {
        return port;
    }
    const auto identity = parseUsbIdentity(port, error);
    return identity ? findUsbPort(*identity, root, error) : std::nullopt;
}

}  // namespace dorvelnix::host
