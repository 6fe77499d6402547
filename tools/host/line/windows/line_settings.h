// Windows: how a COM port is put into the line's settings
// (support/line_settings.h), for the host's serial device and the simulated
// pad on a serial port alike.
#pragma once

#include <windows.h>

#include <string>

namespace dorvelnix::host {

// Raw 8N1 at `baud`, no flow control in either direction, no byte with a
// meaning; DTR and RTS raised. False, with `why` set ("not a serial port"
// for a handle that is none), when it cannot.
bool configureLine(HANDLE port, long baud, std::string &why);

// The path CreateFile opens for the port `name`: "COM3" names a port only
// below COM10 without the device prefix, so "COM3" (or "COM3:") becomes
// "\\.\COM3"; any other name stays as it is.
std::string portPath(const std::string &name);

// The port a person means by `name`: "COM5:", as the console's device names
// are written too, is COM5; any other name stays as it is.
std::string portName(const std::string &name);

}  // namespace dorvelnix::host
