// Linux: every tty in /sys/class/tty with a device behind it (virtual
// terminals and pseudo-terminals have none); a port of the kernel's serial
// core counts only when a UART was found there (its type is not 0,
// "unknown"), so the phantom legacy 8250 ports ttyS0-ttyS31 of every PC are
// left out. The driver is the hardware's: above the serial core's own port
// and controller devices (the serial-base bus of newer kernels). The USB
// identity comes from the first ancestor of the tty's device that has
// idVendor, the by-id names from /dev/serial/by-id.

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/port/serial_ports.h"

namespace dorvelnix::host {
namespace {

constexpr char kTtyClass[] = "/sys/class/tty";
constexpr char kById[] = "/dev/serial/by-id";
constexpr char kUnknownUartType[] = "0";
// The bus of the serial core's own devices, between a UART's tty and its
// hardware.
constexpr char kSerialCoreBus[] = "serial-base";
// Attributes are short; a longer one is no attribute of ours.
constexpr std::size_t kLongestAttribute = 256;

std::vector<std::string> entriesOf(const std::string &directory) {
    std::vector<std::string> names;
    DIR *dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

std::string baseName(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> linkTarget(const std::string &path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> realPath(const std::string &path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

// An attribute file's text without its trailing newline; empty when there
// is none.
std::string attribute(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(kLongestAttribute, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

bool exists(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The USB device above `deviceDir`, no higher than `top`.
std::optional<SerialPortInfo::Usb> usbAbove(std::string deviceDir, const std::string &top) {
    while (deviceDir.size() > top.size() && deviceDir.compare(0, top.size(), top) == 0) {
        if (exists(deviceDir + "/idVendor")) {
            SerialPortInfo::Usb usb;
            usb.vendorId = attribute(deviceDir + "/idVendor");
            usb.productId = attribute(deviceDir + "/idProduct");
            usb.serial = attribute(deviceDir + "/serial");
            usb.manufacturer = attribute(deviceDir + "/manufacturer");
            usb.product = attribute(deviceDir + "/product");
            return usb;
        }
        deviceDir = deviceDir.substr(0, deviceDir.find_last_of('/'));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<SerialPortInfo>> listSerialPorts(const std::string &root, std::string &error) {
    const std::string ttyClass = root + kTtyClass;
    const std::optional<std::string> top = realPath(root.empty() ? "/" : root);
    if (!exists(ttyClass) || !top) {
        error = "cannot list the serial ports: no " + ttyClass + " (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::vector<SerialPortInfo> ports;
    for (const std::string &name : entriesOf(ttyClass)) {
        const std::string tty = ttyClass + "/" + name;
        const std::optional<std::string> deviceDir = realPath(tty + "/device");
        if (!deviceDir) {
            continue;  // no hardware: a console, a pseudo-terminal
        }
        if (attribute(tty + "/type") == kUnknownUartType) {
            continue;  // a serial core port with no UART behind it
        }
        SerialPortInfo port;
        port.device = "/dev/" + name;
        std::string hardware = *deviceDir;
        while (linkTarget(hardware + "/subsystem").value_or("").find(kSerialCoreBus) != std::string::npos) {
            hardware = hardware.substr(0, hardware.find_last_of('/'));
        }
        if (const auto driver = linkTarget(hardware + "/driver")) {
            port.driver = baseName(*driver);
        }
        port.usb = usbAbove(*deviceDir, *top == "/" ? std::string() : *top);
        ports.push_back(std::move(port));
    }
    const std::string byId = root + kById;
    for (const std::string &link : entriesOf(byId)) {
        const std::optional<std::string> target = linkTarget(byId + "/" + link);
        if (!target) {
            continue;
        }
        for (SerialPortInfo &port : ports) {
            if ("/dev/" + baseName(*target) == port.device) {
                port.byId.push_back(std::string(kById) + "/" + link);
            }
        }
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        return portNameBefore(a.device, b.device);
    });
    for (SerialPortInfo &port : ports) {
        std::sort(port.byId.begin(), port.byId.end());
    }
    return ports;
}

}  // namespace dorvelnix::host
