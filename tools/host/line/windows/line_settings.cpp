// Windows: raw 8N1 through the port's DCB.

#include "host/line/windows/line_settings.h"

#include <algorithm>
#include <cctype>

#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

bool isComName(const std::string &name) {
    if (name.size() < 4 || name.size() > 6) {
        return false;
    }
    const auto letter = [&name](std::size_t i) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    };
    return letter(0) == 'C' && letter(1) == 'O' && letter(2) == 'M' &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string portName(const std::string &name) {
    const std::string bare = name.size() > 1 && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
    return isComName(bare) ? bare : name;
}

std::string portPath(const std::string &name) {
    const std::string port = portName(name);
    return isComName(port) ? kDevicePrefix + port : name;
}

bool configureLine(HANDLE port, long baud, std::string &why) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (GetCommState(port, &settings) == 0) {
        why = "not a serial port";
        return false;
    }
    settings.BaudRate = static_cast<DWORD>(baud);
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    // No handshake on either line; both stay raised while the port is
    // open, as a tty's lines are.
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    if (SetCommState(port, &settings) == 0) {
        why = lastWindowsError();
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
