// POSIX: by default a pseudo-terminal pair in packet mode. The host opens the
// terminal end as its serial device; the simulator holds the terminal end
// open too, so the pair stays up while the host's port is closed, and learns
// of the host's flush from the packets' flush flag. A hang-up closes the
// pair and opens a new one.
//
// On a serial port the simulator has the line itself, raw 8N1, and a hang-up
// drops DTR for a moment; the host's flush cannot be seen there.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "host/line/linux/line_settings.h"
#include "host/process/interruption.h"
#include "host/simulator/simulator_link.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

// How long DTR stays dropped when the pad hangs up a serial line.
constexpr std::chrono::milliseconds kDtrDropped{500};
// Before a hang-up the host gets this long to read what the pad sent, as
// bytes on a real line arrive before it drops; then they are lost.
constexpr std::chrono::milliseconds kLongestDrain{2000};
constexpr std::chrono::milliseconds kDrainStep{2};
// Bytes written to the pair reach the terminal's input queue a moment later.
constexpr std::chrono::milliseconds kDelivery{50};

std::string errorText() { return std::strerror(errno); }

void closeFd(int &fd) {
    if (fd >= 0) {
        ::close(std::exchange(fd, -1));
    }
}

}  // namespace

struct SimulatorLink::Native {
    bool pseudoTerminal = true;
    int line = -1;          // the pair's master end, or the serial device
    int heldTerminal = -1;  // keeps the pair up while the host's port is closed
    int stopRead = -1;
    int stopWrite = -1;
    std::string devicePath;
    std::chrono::steady_clock::time_point lastSent{};

    ~Native() {
        for (int *fd : {&line, &heldTerminal, &stopRead, &stopWrite}) {
            closeFd(*fd);
        }
    }

    bool openPair(std::string &error) {
        line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        int packetMode = 1;
        // The master end never blocks (see offer).
        if (line < 0 || grantpt(line) != 0 || unlockpt(line) != 0 ||
            ptsname_r(line, name, sizeof name) != 0 || ioctl(line, TIOCPKT, &packetMode) != 0 ||
            fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK) != 0) {
            error = "cannot create the simulator's pseudo-terminal: " + errorText();
            return false;
        }
        devicePath = name;
        heldTerminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (heldTerminal < 0 || tcgetattr(heldTerminal, &raw) != 0) {
            error = "cannot open the simulator's terminal " + devicePath + ": " + errorText();
            return false;
        }
        cfmakeraw(&raw);
        tcsetattr(heldTerminal, TCSANOW, &raw);
        return true;
    }

    bool openSerial(const LinkPlace &place, std::string &error) {
        pseudoTerminal = false;
        devicePath = place.name;
        line = ::open(place.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line < 0) {
            error = "cannot open " + place.name + ": " + errorText();
            return false;
        }
        std::string why;
        if (!configureLine(line, place.baud, why)) {
            error = "cannot configure " + place.name + ": " + why;
            return false;
        }
        return true;
    }
};

SimulatorLink::SimulatorLink(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SimulatorLink::~SimulatorLink() = default;

std::unique_ptr<SimulatorLink> SimulatorLink::create(const LinkPlace &place, std::string &error) {
    auto native = std::make_unique<Native>();
    Native &s = *native;
    switch (place.kind) {
        case LinkPlace::Kind::Own:
            if (!s.openPair(error)) {
                return nullptr;
            }
            break;
        case LinkPlace::Kind::SerialPort:
            if (!s.openSerial(place, error)) {
                return nullptr;
            }
            break;
        case LinkPlace::Kind::Pipe:
            error = "a named pipe is Windows's: on Linux the simulated PIN pad is a pseudo-terminal";
            return nullptr;
    }
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        error = "cannot start the simulator: " + errorText();
        return nullptr;
    }
    s.stopRead = stop[0];
    s.stopWrite = stop[1];
    return std::unique_ptr<SimulatorLink>(new SimulatorLink(std::move(native)));
}

const std::string &SimulatorLink::hostDevice() const { return native_->devicePath; }

LinkEvent SimulatorLink::wait(std::optional<std::chrono::milliseconds> timeout, Keyboard *keyboard,
                              bool toSend) {
    const Native &link = *native_;
    const int keyboardFd =
        keyboard != nullptr ? static_cast<int>(reinterpret_cast<std::intptr_t>(keyboard->waitable())) : -1;
    // A negative descriptor is left out of the poll.
    const int interruption =
        watchInterruption_ ? static_cast<int>(reinterpret_cast<std::intptr_t>(interruptionWaitable())) : -1;
    const auto lineEvents = static_cast<short>(toSend ? POLLIN | POLLOUT : POLLIN);
    pollfd fds[4] = {{link.stopRead, POLLIN, 0},
                     {interruption, POLLIN, 0},
                     {link.line, lineEvents, 0},
                     {keyboardFd, POLLIN, 0}};
    const int polled = poll(fds, 4, timeout ? static_cast<int>(timeout->count()) : -1);
    if (polled < 0) {
        return errno == EINTR ? LinkEvent{}
                              : LinkEvent{LinkEvent::Kind::Failed, "cannot wait: " + errorText()};
    }
    if (polled == 0) {
        return {};
    }
    if (fds[0].revents != 0 || fds[1].revents != 0) {
        return {LinkEvent::Kind::Stopped, {}};
    }
    const short lineReady = fds[2].revents;
    if ((lineReady & POLLIN) != 0) {
        char packet[512];
        ssize_t got = ::read(link.line, packet, sizeof packet);
        if (!link.pseudoTerminal) {
            if (got > 0) {
                return {LinkEvent::Kind::FromHost, std::string(packet, static_cast<std::size_t>(got))};
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return {};
            }
            return {LinkEvent::Kind::Failed, "read " + link.devicePath + ": " +
                                                 (got == 0 ? std::string("the line hung up") : errorText())};
        }
        if (got > 0 && packet[0] == TIOCPKT_DATA) {
            return {LinkEvent::Kind::FromHost, std::string(packet + 1, static_cast<std::size_t>(got - 1))};
        }
        if (got > 0 && (packet[0] & TIOCPKT_FLUSHREAD) != 0) {
            // The flush is read ahead of the bytes still waiting, whenever
            // it was done: a host that writes a command and then flushes has
            // its command read after the flush. What waits now the host wrote
            // before its flush (or in the moment since), so it goes with the
            // flush, in the host's order.
            do {
                got = ::read(link.line, packet, sizeof packet);
            } while (got > 0 && packet[0] != TIOCPKT_DATA);
            return {LinkEvent::Kind::HostFlushed,
                    got > 0 ? std::string(packet + 1, static_cast<std::size_t>(got - 1)) : std::string()};
        }
        return {};
    }
    if ((lineReady & POLLOUT) != 0) {
        return {LinkEvent::Kind::Writable, {}};
    }
    if (!link.pseudoTerminal && (lineReady & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return {LinkEvent::Kind::Failed, "the line " + link.devicePath + " failed"};
    }
    if (keyboard != nullptr && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        bool ended = false;
        std::string typed = keyboard->take(ended);
        if (!typed.empty()) {
            return {LinkEvent::Kind::Typed, std::move(typed)};
        }
        return ended ? LinkEvent{LinkEvent::Kind::KeyboardEnded, {}} : LinkEvent{};
    }
    return {};
}

std::size_t SimulatorLink::offer(const char *bytes, std::size_t count) {
    for (;;) {
        const ssize_t put = ::write(native_->line, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno == EAGAIN ? 0 : count;  // a line that fails loses what it was given
        }
        native_->lastSent = std::chrono::steady_clock::now();
        return static_cast<std::size_t>(put);
    }
}

bool SimulatorLink::hangUp(std::string &error, const std::function<void()> &ready) {
    Native &link = *native_;
    if (link.pseudoTerminal) {
        // The simulator's own terminal end sees the host's input queue.
        const auto until = std::chrono::steady_clock::now() + kLongestDrain;
        for (int unread = 0; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(kDrainStep)) {
            const bool delivered = std::chrono::steady_clock::now() >= link.lastSent + kDelivery;
            if (delivered && (ioctl(link.heldTerminal, FIONREAD, &unread) != 0 || unread == 0)) {
                break;
            }
        }
        // A fresh pair serves the next open; it is there, and told, before
        // closing both of the old pair's ends hangs that terminal up for
        // whoever still has it open.
        int oldLine = std::exchange(link.line, -1);
        int oldTerminal = std::exchange(link.heldTerminal, -1);
        const bool opened = link.openPair(error);
        if (opened && ready) {
            ready();
        }
        closeFd(oldLine);
        closeFd(oldTerminal);
        return opened;
    }
    tcdrain(link.line);
    int dtr = TIOCM_DTR;
    if (ioctl(link.line, TIOCMBIC, &dtr) != 0) {
        error = "cannot drop DTR on " + link.devicePath + ": " + errorText();
        return false;
    }
    std::this_thread::sleep_for(kDtrDropped);
    // What the host sent while the line was down is no part of what comes next.
    tcflush(link.line, TCIOFLUSH);
    if (ioctl(link.line, TIOCMBIS, &dtr) != 0) {
        error = "cannot raise DTR on " + link.devicePath + ": " + errorText();
        return false;
    }
    if (ready) {
        ready();
    }
    return true;
}

void SimulatorLink::stop() {
    const char stop = 0;
    writeAll(native_->stopWrite, &stop, 1);
}

}  // namespace dorvelnix::host
