// POSIX: a pseudo-terminal pair in packet mode. The host opens the terminal
// end as its serial device; the simulator holds the terminal end open too,
// so the pair stays up while the host's port is closed, and learns of the
// host's flush from the packets' flush flag.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/write_all.h"
#include "simulator/simulator_link.h"

namespace dorvelnix::host {
namespace {

std::string errorText() { return std::strerror(errno); }

}  // namespace

struct SimulatorLink::Native {
    int master = -1;
    int heldTerminal = -1;  // keeps the pair up while the host's port is closed
    int stopRead = -1;
    int stopWrite = -1;
    std::string devicePath;

    ~Native() {
        for (const int fd : {master, heldTerminal, stopRead, stopWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

SimulatorLink::SimulatorLink(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SimulatorLink::~SimulatorLink() = default;

std::unique_ptr<SimulatorLink> SimulatorLink::create(std::string &error) {
    auto native = std::make_unique<Native>();
    Native &s = *native;
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    int packetMode = 1;
    // The master end never blocks (see offer).
    if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0 ||
        ptsname_r(s.master, name, sizeof name) != 0 || ioctl(s.master, TIOCPKT, &packetMode) != 0 ||
        fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK) != 0) {
        error = "cannot create the simulator's pseudo-terminal: " + errorText();
        return nullptr;
    }
    s.devicePath = name;
    s.heldTerminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (s.heldTerminal < 0 || tcgetattr(s.heldTerminal, &raw) != 0) {
        error = "cannot open the simulator's terminal " + s.devicePath + ": " + errorText();
        return nullptr;
    }
    cfmakeraw(&raw);
    tcsetattr(s.heldTerminal, TCSANOW, &raw);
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
    const auto masterEvents = static_cast<short>(toSend ? POLLIN | POLLOUT : POLLIN);
    pollfd fds[3] = {{link.stopRead, POLLIN, 0}, {link.master, masterEvents, 0}, {keyboardFd, POLLIN, 0}};
    const int polled =
        poll(fds, keyboard != nullptr ? 3 : 2, timeout ? static_cast<int>(timeout->count()) : -1);
    if (polled < 0) {
        return errno == EINTR ? LinkEvent{}
                              : LinkEvent{LinkEvent::Kind::Failed, "cannot wait: " + errorText()};
    }
    if (polled == 0) {
        return {};
    }
    if (fds[0].revents != 0) {
        return {LinkEvent::Kind::Stopped, {}};
    }
    if ((fds[1].revents & POLLIN) != 0) {
        char packet[512];
        ssize_t got = ::read(link.master, packet, sizeof packet);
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
                got = ::read(link.master, packet, sizeof packet);
            } while (got > 0 && packet[0] != TIOCPKT_DATA);
            return {LinkEvent::Kind::HostFlushed,
                    got > 0 ? std::string(packet + 1, static_cast<std::size_t>(got - 1)) : std::string()};
        }
        return {};
    }
    if ((fds[1].revents & POLLOUT) != 0) {
        return {LinkEvent::Kind::Writable, {}};
    }
    if (keyboard != nullptr && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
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
        const ssize_t put = ::write(native_->master, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno == EAGAIN ? 0 : count;  // a line that fails loses what it was given
        }
        return static_cast<std::size_t>(put);
    }
}

void SimulatorLink::stop() {
    const char stop = 0;
    writeAll(native_->stopWrite, &stop, 1);
}

}  // namespace dorvelnix::host
