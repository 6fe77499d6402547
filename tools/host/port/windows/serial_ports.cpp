// Windows: the present devices of the Ports class from SetupAPI, each with
// its COM name (the device's PortName), friendly name and manufacturer, the
// USB vendor and product IDs from its hardware ID, the serial number from
// its or its parent's instance ID, and the product string the USB device
// reported. COM ports that SetupAPI does not list but the system's serial
// map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) names are listed too, without
// an identity.

#include <windows.h>
// After windows.h, which they need; initguid.h first makes the GUIDs and
// property keys definitions.
#include <initguid.h>
//
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>

#include "host/port/serial_ports.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

constexpr wchar_t kSerialMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kLongestText = 1024;

bool isComPort(const std::string &name) {
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
           (name[2] == 'M' || name[2] == 'm');
}

std::string registryText(HKEY key, const wchar_t *value) {
    wchar_t text[kLongestText] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE *>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return narrowed(text);
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property) {
    wchar_t text[kLongestText] = {};
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE *>(text),
                                          sizeof text - sizeof(wchar_t), nullptr) == 0) {
        return {};
    }
    return narrowed(text);  // the first string of a list
}

std::string reportedDescription(HDEVINFO set, SP_DEVINFO_DATA &device) {
    wchar_t text[kLongestText] = {};
    DEVPROPTYPE type = 0;
    if (SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                  reinterpret_cast<BYTE *>(text), sizeof text - sizeof(wchar_t), nullptr,
                                  0) == 0 ||
        type != DEVPROP_TYPE_STRING) {
        return {};
    }
    return narrowed(text);
}

// "USB\VID_0403&PID_6001&REV_0600": the four hexadecimal digits after `tag`.
std::string idAfter(const std::string &id, const std::string &tag) {
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    const std::size_t at = upper.find(tag);
    if (at == std::string::npos || at + tag.size() + 4 > upper.size()) {
        return {};
    }
    std::string digits = id.substr(at + tag.size(), 4);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return digits;
}

std::string instanceId(DEVINST instance) {
    wchar_t text[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDW(instance, text, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? narrowed(text)
                                                                                 : std::string();
}

// A USB device's serial number is the last part of its instance ID
// ("USB\VID_0403&PID_6001\A10K3X2B"); Windows makes one up, with '&' in
// it, for a device that has none.
std::string serialOf(const std::string &id) {
    if (id.rfind("USB\\", 0) != 0) {
        return {};
    }
    const std::size_t slash = id.find_last_of('\\');
    const std::string last = id.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

void addFromSetupApi(std::vector<SerialPortInfo> &ports) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device) != 0; ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        SerialPortInfo port;
        port.device = registryText(key, L"PortName");
        RegCloseKey(key);
        if (!isComPort(port.device)) {
            continue;  // a printer port
        }
        port.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        const std::string hardware = deviceProperty(set, device, SPDRP_HARDWAREID);
        const std::string vendor = idAfter(hardware, "VID_");
        const std::string product = idAfter(hardware, "PID_");
        if (!vendor.empty() && !product.empty()) {
            SerialPortInfo::Usb usb;
            usb.vendorId = vendor;
            usb.productId = product;
            usb.manufacturer = deviceProperty(set, device, SPDRP_MFG);
            usb.product = reportedDescription(set, device);
            usb.serial = serialOf(instanceId(device.DevInst));
            DEVINST parent = 0;
            if (usb.serial.empty() && CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
                usb.serial = serialOf(instanceId(parent));
            }
            port.usb = usb;
        }
        ports.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(set);
}

void addFromSerialMap(std::vector<SerialPortInfo> &ports) {
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialMap, 0, KEY_READ, &map) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        DWORD nameLength = 255;
        wchar_t value[256] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(map, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(value),
                          &size) != ERROR_SUCCESS) {
            break;
        }
        const std::string device = narrowed(value);
        const bool known = std::any_of(ports.begin(), ports.end(), [&device](const SerialPortInfo &port) {
            return port.device == device;
        });
        if (type == REG_SZ && isComPort(device) && !known) {
            SerialPortInfo port;
            port.device = device;
            ports.push_back(std::move(port));
        }
    }
    RegCloseKey(map);
}

}  // namespace

std::optional<std::vector<SerialPortInfo>> listSerialPorts(const std::string &, std::string &) {
    std::vector<SerialPortInfo> ports;
    addFromSetupApi(ports);
    addFromSerialMap(ports);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        return portNameBefore(a.device, b.device);
    });
    return ports;
}

}  // namespace dorvelnix::host
