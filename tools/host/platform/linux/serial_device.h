// POSIX: the terminal settings the serial device puts a tty into.
#pragma once

#include <termios.h>

namespace dorvelnix::host {

// Settings for raw 8N1 from whatever state a device was left in: no flow
// control in either direction, no mapping of any byte, no echo, no line
// editing, no signals; CLOCAL and CREAD. The speed is left alone.
void makeRaw8N1(termios &settings);

}  // namespace dorvelnix::host
