#include "host/simulator/keypad_simulator.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/line/pad_bytes.h"
#include "host/process/interruption.h"
#include "host/simulator/keyboard.h"
#include "host/simulator/pad_protocol.h"
#include "host/simulator/simulator_link.h"
#include "host/simulator/terminal_keys.h"
#include "host/support/secret.h"
#include "host/support/wording.h"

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

    // Bytes taken from the host and acted on, for waitUntilTaken.
    std::mutex takenLock;
    std::condition_variable takenMore;
    std::uint64_t taken = 0;

    std::string run();
    bool entriesDone() const { return settings.entries > 0 && pad->entriesEnded() >= settings.entries; }
    void takeFromHost(const std::string &bytes);
    void hostFlushed(const std::string &writtenBefore);
    void hangUp();
    void sendScriptedKeys();
    void sendKey(char key);
    void typed(std::string &bytes);
    void showFeedback(char key);
};

void KeypadSimulator::State::takeFromHost(const std::string &bytes) {
    PadObserver *observer = settings.observer;
    if (observer != nullptr) {
        observer->fromHost(bytes);
    }
    // A byte at a time, so that an entry's end and the next one's start are
    // told in the order they came.
    for (const char byte : bytes) {
        const std::size_t ended = pad->entriesEnded();
        const std::vector<const char *> started = pad->fromHost(&byte, 1);
        if (observer != nullptr && pad->entriesEnded() > ended) {
            observer->entryEnded(pad->entriesEnded());
        }
        for (const char *command : started) {
            if (observer != nullptr) {
                observer->entryStarted(pad->entriesStarted(), command);
            }
            if (settings.interactive) {
                const std::string within =
                    settings.keyWithin.count() > 0 ? ", each key within " + seconds(settings.keyWithin) : "";
                settings.console->write(Stream::Errors,
                                        std::string("PIN pad (") + command + "): type the entry" + within +
                                            "; Backspace clears, Enter, End or b ends, Ctrl-C interrupts\n");
            }
        }
    }
    {
        const std::lock_guard<std::mutex> hold(takenLock);
        taken += bytes.size();
    }
    takenMore.notify_all();
}

// What the host wrote before its flush reaches the pad first.
void KeypadSimulator::State::hostFlushed(const std::string &writtenBefore) {
    if (!writtenBefore.empty()) {
        takeFromHost(writtenBefore);
    }
    pad->hostFlushed();
    if (settings.observer != nullptr) {
        settings.observer->hostFlushed();
    }
}

// Hangs the line up, so that the host's read fails: the entry is over for
// the pad too. The line is then ready again: a new pseudo-terminal, the same
// pipe or port. All of it is told before the host can learn of the hang-up,
// so a host that opens the device again at once finds the new one.
void KeypadSimulator::State::hangUp() {
    const auto tell = [this](bool done, const std::string &error) {
        const std::size_t ended = pad->entriesEnded();
        pad->hungUp();
        if (PadObserver *observer = settings.observer) {
            observer->hungUp(done ? std::string() : error);
            if (pad->entriesEnded() > ended) {
                observer->entryEnded(pad->entriesEnded());
            }
            if (done) {
                observer->deviceReady(link->hostDevice());
            }
        }
    };
    std::string error;
    if (!link->hangUp(error, [&tell] { tell(true, {}); })) {
        tell(false, error);
    }
}

// Sends the key that is due, and with it every following key that has no
// pause before it, up to the first ending key, in one write: with no delay
// the keypad types as fast as the port takes keys.
void KeypadSimulator::State::sendScriptedKeys() {
    char keys[kMostKeysPerWrite] = {};
    const std::size_t count = pad->dueKeys(keys, sizeof keys);
    const std::size_t sent = count > 0 ? link->offer(keys, count) : 0;
    if (sent > 0 && settings.observer != nullptr) {
        settings.observer->sent(keys, sent);
    }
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
    if (settings.observer != nullptr) {
        settings.observer->sent(&key, 1);
    }
    pad->sentTyped(key);
}

void KeypadSimulator::State::showFeedback(char key) {
    if (key >= '0' && key <= '9') {
        settings.console->addMark('*');
    } else if (key == pad::kClear) {
        settings.console->eraseMarks();
    } else {
        settings.console->endMarks();
    }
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

std::string KeypadSimulator::State::run() {
    if (settings.observer != nullptr) {
        settings.observer->deviceReady(link->hostDevice());
    }
    while (!entriesDone()) {
        const std::optional<Clock::time_point> next = pad->nextDue();
        const bool due = pad->keyDue();
        if (due && pad->hangUpDue()) {
            hangUp();
            continue;
        }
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
                return {};
            case LinkEvent::Kind::Failed:
                return event.bytes;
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
                if (settings.hangUpWhenKeyboardEnds) {
                    settings.console->write(Stream::Errors,
                                            "PIN pad: the keyboard's input ended: hanging up\n");
                    hangUp();
                }
                break;
            case LinkEvent::Kind::Timeout:
                if (listenToKeyboard && decoder.escapePending()) {
                    decoder.escapeTimedOut();
                }
                break;
            case LinkEvent::Kind::Writable:
                if (pad->keyDue() && !pad->hangUpDue()) {
                    sendScriptedKeys();
                }
                break;
        }
    }
    return {};
}

std::unique_ptr<KeypadSimulator> KeypadSimulator::open(SimulatorSettings settings, std::string &error) {
    auto state = std::make_unique<State>();
    state->pad = std::make_unique<PadProtocol>(std::move(settings.keys), settings.keyDelay);
    if (!settings.scriptPerEntry.empty()) {
        state->pad->scriptPerEntry(std::move(settings.scriptPerEntry));
    }
    if (settings.settle) {
        state->pad->settleFor(*settings.settle);
    }
    state->settings = std::move(settings);
    State &s = *state;
    if (s.settings.console == nullptr) {
        s.settings.console = &Console::standard();
    }
    s.link = SimulatorLink::create(s.settings.place, error);
    if (!s.link) {
        return nullptr;
    }
    if (s.settings.interactive) {
        s.keyboard = Keyboard::open(s.settings.keyboardFd, error);
        if (!s.keyboard) {
            return nullptr;
        }
    }
    return std::unique_ptr<KeypadSimulator>(new KeypadSimulator(std::move(state)));
}

std::string KeypadSimulator::serve() {
    state_->link->watchInterruption();
    return state_->run();
}

std::unique_ptr<KeypadSimulator> KeypadSimulator::start(SimulatorSettings settings, std::string &error) {
    std::unique_ptr<KeypadSimulator> simulator = open(std::move(settings), error);
    if (!simulator) {
        return nullptr;
    }
    State &s = *simulator->state_;
    {
        // The interrupting signals are the main thread's to take.
        const InterruptionsBlocked blocked;
        s.thread = std::thread([&s] { s.run(); });
    }
    return simulator;
}

KeypadSimulator::KeypadSimulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

KeypadSimulator::~KeypadSimulator() {
    state_->link->stop();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    // An entry that ended without an ending key (a time-out, an interruption)
    // leaves its stars on an open line.
    if (state_->settings.interactive) {
        state_->settings.console->endMarks();
    }
}

void KeypadSimulator::stop() { state_->link->stop(); }

std::size_t KeypadSimulator::entriesServed() const { return state_->pad->entriesEnded(); }

const std::string &KeypadSimulator::devicePath() const { return state_->link->hostDevice(); }

void KeypadSimulator::waitUntilTaken(std::uint64_t count, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> hold(state_->takenLock);
    state_->takenMore.wait_for(hold, most, [&] { return state_->taken >= count; });
}

}  // namespace dorvelnix::host
