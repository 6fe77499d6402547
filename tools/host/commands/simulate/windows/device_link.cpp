// Windows: no link to a device; a host opens the pad's pipe or COM port by
// its name.

#include "host/commands/simulate/device_link.h"

namespace dorvelnix::host {

std::unique_ptr<DeviceLink> DeviceLink::create(const std::string &, const std::string &, std::string &error) {
    error =
        "--link makes a symbolic link to a pseudo-terminal, which Windows has not: a host opens the pipe "
        "by its name (--pipe NAME)";
    return nullptr;
}

DeviceLink::~DeviceLink() = default;

bool DeviceLink::moveTo(const std::string &, std::string &error) {
    error = "no link on Windows";
    return false;
}

}  // namespace dorvelnix::host
