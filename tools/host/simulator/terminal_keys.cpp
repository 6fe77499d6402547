#include "simulator/terminal_keys.h"

#include "simulator/pad_bytes.h"
#include "support/interruption.h"

namespace dorvelnix::host {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kDelete = '\x7f';
constexpr char kBackspace = '\b';
constexpr char kControlC = '\x03';
constexpr char kControlBackslash = '\x1c';
constexpr char kEnterKey = pad::kEndEnter;
constexpr char kClearKey = pad::kClear;

bool endsSequence(char c) { return c >= '\x40' && c <= '\x7e'; }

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
            }
            return {};
        case State::SingleShift:
            state_ = State::Plain;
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
        default:
            return {};
    }
}

void TerminalKeyDecoder::escapeTimedOut() {
    if (state_ == State::Escape) {
        state_ = State::Plain;
    }
}

}  // namespace dorvelnix::host
