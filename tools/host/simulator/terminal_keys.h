// The person's own keyboard as a PIN pad, the same on every platform (the
// Windows console's keys come here as the bytes a terminal sends): digits
// pass, the keypad's digits too; Backspace and Delete clear (0x08); Enter,
// the keypad's Enter included, ends (0x0D), as do End (0x03, ETX) and the
// letter b, small or capital (the pad's 'b'). Ctrl-C and Ctrl-\ are no keys:
// they interrupt the tool as SIGINT and SIGQUIT do. Every other key, Esc and
// the escape sequences of arrow and function keys included, is ignored.
#pragma once

#include <chrono>
#include <optional>

namespace dorvelnix::host {

// How long a lone Esc waits for the rest of an escape sequence.
constexpr std::chrono::milliseconds kEscapeGrace{60};

// What one byte typed makes.
struct Typed {
    enum class Kind { Nothing, Key, Interrupt };
    Kind kind = Kind::Nothing;
    char key = 0;    // the keypad byte, for Kind::Key
    int signal = 0;  // the signal it stands for, for Kind::Interrupt
};

class TerminalKeyDecoder {
public:
    Typed feed(char typed);
    // True while an Esc might still start an escape sequence.
    bool escapePending() const { return state_ == State::Escape; }
    // No further byte came after Esc: it was the Esc key itself, ignored.
    void escapeTimedOut();

private:
    enum class State { Plain, Escape, Sequence, SingleShift };
    State state_ = State::Plain;
    // The parameter bytes of the control sequence being read, as far as
    // they matter: Delete is ESC [ 3 ~.
    char parameter_ = 0;
    bool oneParameter_ = true;
};

}  // namespace dorvelnix::host
