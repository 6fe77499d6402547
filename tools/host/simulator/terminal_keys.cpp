#include "host/simulator/terminal_keys.h"

#include "host/line/pad_bytes.h"
#include "host/process/interruption.h"

namespace dorvelnix::host {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kDelete = '\x7f';
constexpr char kBackspace = '\b';
constexpr char kControlC = '\x03';
constexpr char kControlBackslash = '\x1c';
constexpr char kEnterKey = pad::kEndEnter;
constexpr char kClearKey = pad::kClear;
// The End key types the pad's other ending keys' 0x03; the letter b types
// the pad's 'b'.
constexpr char kEndKey = pad::kEndEtx;
constexpr char kLetterB = pad::kEndB, kCapitalB = 'B';

// The range of final bytes of a control sequence; digits and semicolons lie below it and count as
// parameters.
bool endsSequence(char c) { return c >= '\x40' && c <= '\x7e'; }

// ESC [ 3 ~: the Delete key.
constexpr char kDeleteParameter = '3';
constexpr char kDeleteFinal = '~';
// End: ESC [ F and ESC O F (xterm), ESC [ 4 ~ (the Linux console, screen,
// tmux), ESC [ 8 ~ (rxvt).
constexpr char kEndFinal = 'F';
constexpr char kEndParameters[] = {'4', '8'};
// ESC O M: the keypad's Enter; ESC O p to ESC O y: its digits, where the
// terminal sends the keypad's own codes.
constexpr char kKeypadEnter = 'M';
constexpr char kKeypadZero = 'p', kKeypadNine = 'y';

Typed key(char byte) { return {Typed::Kind::Key, byte}; }

}  // namespace

Typed TerminalKeyDecoder::feed(char typed) {
    // What a cooked terminal makes signals of interrupts in any state.
    if (typed == kControlC || typed == kControlBackslash) {
        state_ = State::Plain;
        return {Typed::Kind::Interrupt, 0, typed == kControlC ? kSignalInterrupt : kSignalQuit};
    }
    switch (state_) {
        case State::Escape:
            if (typed == '[') {
                state_ = State::Sequence;
                parameter_ = 0;
                oneParameter_ = true;
                return {};
            }
            if (typed == 'O') {
                state_ = State::SingleShift;
                return {};
            }
            state_ = State::Plain;
            return {};  // Alt plus a key
        case State::Sequence:
            if (endsSequence(typed)) {
                state_ = State::Plain;
                const bool tilde = typed == kDeleteFinal && oneParameter_;
                if (tilde && parameter_ == kDeleteParameter) {
                    return key(kClearKey);
                }
                const bool isEnd =
                    (tilde && (parameter_ == kEndParameters[0] || parameter_ == kEndParameters[1])) ||
                    (typed == kEndFinal && parameter_ == 0);
                return isEnd ? key(kEndKey) : Typed{};
            }
            oneParameter_ = oneParameter_ && parameter_ == 0;
            parameter_ = typed;
            return {};
        case State::SingleShift:
            state_ = State::Plain;
            if (typed == kKeypadEnter) {
                return key(kEnterKey);
            }
            if (typed == kEndFinal) {
                return key(kEndKey);
            }
            if (typed >= kKeypadZero && typed <= kKeypadNine) {
                return key(static_cast<char>('0' + (typed - kKeypadZero)));
            }
            return {};
        case State::Plain:
            break;
    }
    if (typed >= '0' && typed <= '9') {
        return key(typed);
    }
    switch (typed) {
        case kEscape:
            state_ = State::Escape;
            return {};
        case kDelete:
        case kBackspace:
            return key(kClearKey);
        case '\r':
        case '\n':
            return key(kEnterKey);
        case kLetterB:
        case kCapitalB:
            return key(kLetterB);
        default:
            return {};
    }
}

void TerminalKeyDecoder::escapeTimedOut() {
    // Only a lone Esc is given up; a sequence already begun still waits for its final byte.
    if (state_ == State::Escape) {
        state_ = State::Plain;
    }
}

}  // namespace dorvelnix::host
