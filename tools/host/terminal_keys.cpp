/*
 * Turns bytes typed on a terminal into PIN pad keys, and holds the terminal in raw mode meanwhile.
 * The decoder takes one byte at a time and remembers in its state whether an escape sequence is
 * under way, so sequences may arrive split over several reads. An escape byte alone is ambiguous:
 * the next byte makes it a sequence, while a time-out reported by the caller makes it the cancel
 * key.
 */
#include "terminal_keys.h"

#include <unistd.h>

#include "keypad/protocol.h"

namespace dorvelnix::host {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kDelete = '\x7f';
constexpr char kBackspace = '\b';
constexpr char kControlC = '\x03';
constexpr char kCancelKey = static_cast<char>(keypad::kEndEtx);
constexpr char kEnterKey = static_cast<char>(keypad::kEndEnter);
constexpr char kClearKey = static_cast<char>(keypad::kClear);

bool endsSequence(char c) { return c >= '\x40' && c <= '\x7e'; }

}  // namespace

std::optional<char> TerminalKeyDecoder::feed(char typed) {
    switch (state_) {
        case State::Escape:
            if (typed == '[') {
                state_ = State::Sequence;
                return std::nullopt;
            }
            if (typed == 'O') {
                state_ = State::SingleShift;
                return std::nullopt;
            }
            state_ = State::Plain;
            return std::nullopt;  // Alt plus a key
        case State::Sequence:
            // The Delete key's ESC [ 3 ~ stays in this state over '3' and leaves at '~'; otherwise
            // the '3' would count as a typed digit.
            if (endsSequence(typed)) {
                state_ = State::Plain;
            }
            return std::nullopt;
        case State::SingleShift:
            state_ = State::Plain;
            return std::nullopt;
        case State::Plain:
            break;
    }
    if (typed >= '0' && typed <= '9') {
        return typed;
    }
    switch (typed) {
        case kEscape:
            state_ = State::Escape;
            return std::nullopt;
        case kDelete:
        case kBackspace:
            return kClearKey;
        case '\r':
        case '\n':
            return kEnterKey;
        case kControlC:
            return kCancelKey;
        default:
            return std::nullopt;
    }
}

std::optional<char> TerminalKeyDecoder::escapeTimedOut() {
    // A time-out inside a longer sequence changes nothing; only a lone escape cancels.
    if (state_ != State::Escape) {
        return std::nullopt;
    }
    state_ = State::Plain;
    return kCancelKey;
}

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    termios settings{};
    if (isatty(fd_) == 0 || tcgetattr(fd_, &settings) != 0) {
        return;
    }
    // Set only once the settings were read, so the destructor leaves anything else alone.
    saved_ = settings;
    // Keys one at a time, no echo (a PIN is typed), Ctrl-C as a key. Output
    // processing stays on, so messages print as usual.
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    // Without ICRNL, Enter arrives as '\r', which the decoder accepts like '\n'.
    settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &settings);
}

RawTerminal::~RawTerminal() {
    if (saved_) {
        tcsetattr(fd_, TCSANOW, &*saved_);
    }
}

}  // namespace dorvelnix::host
