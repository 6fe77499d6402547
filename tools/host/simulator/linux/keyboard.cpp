// POSIX: a descriptor (standard input), put into a mode where every key
// arrives at once, unechoed and without signals when it is a terminal, and
// restored when the keyboard is destroyed; until then the settings are also
// kept for a restore on any other way out (terminal_restore.h).

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "host/console/linux/terminal_restore.h"
#include "host/simulator/keyboard.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

struct Keyboard::Native {
    int fd = -1;
    std::optional<termios> saved;

    ~Native() {
        if (saved) {
            tcsetattr(fd, TCSANOW, &*saved);
            dropRestore();
        }
    }
};

Keyboard::Keyboard(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Keyboard::~Keyboard() = default;

bool Keyboard::isTerminal(int fd) { return isatty(fd) != 0; }

std::unique_ptr<Keyboard> Keyboard::open(int fd, std::string &) {
    auto native = std::make_unique<Native>();
    native->fd = fd;
    termios settings{};
    if (isatty(native->fd) != 0 && tcgetattr(native->fd, &settings) == 0) {
        native->saved = settings;
        // Keys one at a time, no echo (a PIN is typed), Ctrl-C as a byte
        // (the keypad decides what it means). Output processing stays on, so
        // messages print as usual.
        settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
        settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        keepForRestore(native->fd, *native->saved);
        tcsetattr(native->fd, TCSANOW, &settings);
    }
    return std::unique_ptr<Keyboard>(new Keyboard(std::move(native)));
}

void *Keyboard::waitable() const { return reinterpret_cast<void *>(static_cast<std::intptr_t>(native_->fd)); }

std::string Keyboard::take(bool &ended) {
    char typed[64];
    const ssize_t got = ::read(native_->fd, typed, sizeof typed);
    ended = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
    std::string keys = got > 0 ? std::string(typed, static_cast<std::size_t>(got)) : std::string();
    secureWipe(typed, sizeof typed);
    return keys;
}

}  // namespace dorvelnix::host
