// POSIX: raw 8N1 through termios, at a speed of the table below.

#include "host/line/linux/line_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/line/line_settings.h"

namespace dorvelnix::host {
namespace {

struct BaudEntry {
    long baud;
    speed_t speed;
};

constexpr BaudEntry kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
static_assert(std::size(kSpeeds) == std::size(kBaudRates));

}  // namespace

// Raw 8N1 from whatever state the device was left in: no flow control in
// either direction (software or hardware), no mapping or stripping of any
// input or output byte, no echo, no line editing, no signals.
void makeRaw8N1(termios &settings) {
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

bool configureLine(int fd, long baud, std::string &why) {
    const auto entry = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [baud](const BaudEntry &e) { return e.baud == baud; });
    if (entry == std::end(kSpeeds)) {
        why = "unsupported baud rate " + std::to_string(baud);
        return false;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        why = std::strerror(errno);
        return false;
    }
    makeRaw8N1(settings);
    if (cfsetispeed(&settings, entry->speed) != 0 || cfsetospeed(&settings, entry->speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace dorvelnix::host
