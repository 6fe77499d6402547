#include "simulator/keypad_simulator.h"

#include <optional>
#include <thread>

#include "simulator/keyboard.h"
#include "simulator/pad_bytes.h"
#include "simulator/pad_protocol.h"
#include "simulator/simulator_link.h"
#include "simulator/terminal_keys.h"
#include "support/interruption.h"
#include "support/secret.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Most scripted keys handed to the port in one write.
constexpr std::size_t kMostKeysPerWrite = 256;

// The wait until `until`: none when it has come. Rounded up, so that the
// wait never ends before it; a key due now is not held back a millisecond.
milliseconds waitFor(Clock::time_point until) {
    const milliseconds left = std::chrono::ceil<milliseconds>(until - Clock::now());
    return left.count() < 0 ? milliseconds(0) : left;
}

}  // namespace

struct KeypadSimulator::State {
    SimulatorSettings settings;
    std::unique_ptr<SimulatorLink> link;
    std::unique_ptr<Keyboard> keyboard;  // interactive only
    std::thread thread;

    // Used by the thread only.
    std::unique_ptr<PadProtocol> pad;
    bool keyboardOpen = true;
    TerminalKeyDecoder decoder;
    int starsShown = 0;

    void run();
    void takeFromHost(const std::string &bytes);
    void hostFlushed(const std::string &writtenBefore);
    void sendScriptedKeys();
    void sendKey(char key);
    void typed(std::string &bytes);
    void showFeedback(char key);
};

void KeypadSimulator::State::takeFromHost(const std::string &bytes) {
    for (const char *command : pad->fromHost(bytes.data(), bytes.size())) {
        if (settings.interactive) {
            std::fprintf(settings.feedback,
                         "PIN pad (%s): type the entry; Backspace clears, Enter ends, Ctrl-C interrupts\n",
                         command);
            std::fflush(settings.feedback);
            starsShown = 0;
        }
    }
}

// What the host wrote before its flush reaches the pad first.
void KeypadSimulator::State::hostFlushed(const std::string &writtenBefore) {
    takeFromHost(writtenBefore);
    pad->hostFlushed();
}

// Sends the key that is due, and with it every following key that has no
// pause before it, up to the first ending key, in one write: with no delay
// the keypad types as fast as the port takes keys.
void KeypadSimulator::State::sendScriptedKeys() {
    char keys[kMostKeysPerWrite] = {};
    const std::size_t count = pad->dueKeys(keys, sizeof keys);
    const std::size_t sent = count > 0 ? link->offer(keys, count) : 0;
    secureWipe(keys, sizeof keys);
    // None taken: the port is full, the keys are still due. A key the line
    // failed to take is lost, as on a real line.
    if (sent > 0) {
        pad->sentScripted(sent);
    }
}

// A key typed at the keyboard waits until the port takes it, or the keypad
// is stopped.
void KeypadSimulator::State::sendKey(char key) {
    while (link->offer(&key, 1) == 0) {
        const LinkEvent event = link->wait(std::nullopt, nullptr, true);
        if (event.kind == LinkEvent::Kind::Stopped || event.kind == LinkEvent::Kind::Failed) {
            return;
        }
        if (event.kind == LinkEvent::Kind::FromHost) {
            takeFromHost(event.bytes);
        } else if (event.kind == LinkEvent::Kind::HostFlushed) {
            hostFlushed(event.bytes);
        }
    }
    pad->sentTyped(key);
}

void KeypadSimulator::State::showFeedback(char key) {
    if (key >= '0' && key <= '9') {
        std::fputc('*', settings.feedback);
        ++starsShown;
    } else if (key == pad::kClear) {
        for (; starsShown > 0; --starsShown) {
            std::fputs("\b \b", settings.feedback);
        }
    } else {
        std::fputs("\n", settings.feedback);
        starsShown = 0;
    }
    std::fflush(settings.feedback);
}

void KeypadSimulator::State::typed(std::string &bytes) {
    for (const char byte : bytes) {
        const Typed made = decoder.feed(byte);
        if (made.kind == Typed::Kind::Key) {
            // The star goes out before the key: the host may print, or
            // crash and say so, as soon as it has the key, and the star
            // must not land inside that line.
            showFeedback(made.key);
            sendKey(made.key);
        } else if (made.kind == Typed::Kind::Interrupt) {
            interrupt(made.signal);
        }
    }
    secureWipe(bytes);
}

void KeypadSimulator::State::run() {
    for (;;) {
        const std::optional<Clock::time_point> next = pad->nextDue();
        const bool due = pad->keyDue();
        const bool listenToKeyboard = keyboard && pad->mayType() && keyboardOpen;
        std::optional<milliseconds> timeout;
        if (due) {
            timeout.reset();  // a key that is due waits only for the port to take it
        } else if (next) {
            timeout = waitFor(*next);
        } else if (listenToKeyboard && decoder.escapePending()) {
            timeout = kEscapeGrace;
        }
        LinkEvent event = link->wait(timeout, listenToKeyboard ? keyboard.get() : nullptr, due);
        switch (event.kind) {
            case LinkEvent::Kind::Stopped:
            case LinkEvent::Kind::Failed:
                return;
            case LinkEvent::Kind::FromHost:
                takeFromHost(event.bytes);
                break;
            case LinkEvent::Kind::HostFlushed:
                hostFlushed(event.bytes);
                break;
            case LinkEvent::Kind::Typed:
                typed(event.bytes);
                break;
            case LinkEvent::Kind::KeyboardEnded:
                keyboardOpen = false;  // no more keys: the keypad goes silent
                break;
            case LinkEvent::Kind::Timeout:
                if (listenToKeyboard && decoder.escapePending()) {
                    decoder.escapeTimedOut();
                }
                break;
            case LinkEvent::Kind::Writable:
                if (pad->keyDue()) {
                    sendScriptedKeys();
                }
                break;
        }
    }
}

std::unique_ptr<KeypadSimulator> KeypadSimulator::start(SimulatorSettings settings, std::string &error) {
    auto state = std::make_unique<State>();
    state->pad = std::make_unique<PadProtocol>(std::move(settings.keys), settings.keyDelay);
    state->settings = std::move(settings);
    State &s = *state;
    s.link = SimulatorLink::create(error);
    if (!s.link) {
        return nullptr;
    }
    if (s.settings.interactive) {
        s.keyboard = Keyboard::open(s.settings.keyboardFd, error);
        if (!s.keyboard) {
            return nullptr;
        }
    }
    {
        // The interrupting signals are the main thread's to take.
        const InterruptionsBlocked blocked;
        s.thread = std::thread([&s] { s.run(); });
    }
    return std::unique_ptr<KeypadSimulator>(new KeypadSimulator(std::move(state)));
}

KeypadSimulator::KeypadSimulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

KeypadSimulator::~KeypadSimulator() {
    state_->link->stop();
    state_->thread.join();
    // An entry that ended without an ending key (a time-out, an interruption)
    // leaves its stars on an open line: end it before the host prints more.
    if (state_->settings.interactive && state_->starsShown > 0) {
        std::fputs("\n", state_->settings.feedback);
        std::fflush(state_->settings.feedback);
    }
}

const std::string &KeypadSimulator::devicePath() const { return state_->link->hostDevice(); }

}  // namespace dorvelnix::host
