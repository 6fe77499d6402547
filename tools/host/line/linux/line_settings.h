// POSIX: how a tty is put into the line's settings (support/line_settings.h),
// for the host's serial device and the simulated pad on a serial port alike.
#pragma once

#include <termios.h>

#include <string>

namespace dorvelnix::host {

// Settings for raw 8N1 from whatever state a device was left in: no flow
// control in either direction, no mapping of any byte, no echo, no line
// editing, no signals; CLOCAL and CREAD. The speed is left alone.
void makeRaw8N1(termios &settings);

// Puts the tty `fd` into raw 8N1 at `baud`, one of the supported rates
// (support/line_settings.h). False, with `why` set, when it cannot.
bool configureLine(int fd, long baud, std::string &why);

}  // namespace dorvelnix::host
