#include "simulator/keypad_simulator.h"

#include <optional>
#include <thread>

#include "simulator/keyboard.h"
#include "simulator/pad_bytes.h"
#include "simulator/simulator_link.h"
#include "simulator/terminal_keys.h"
#include "support/interruption.h"
#include "support/secret.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a start command the keypad waits for the host to drop stale input
// (its flush, where the link reports it) before it types; a host that does
// not flush, or a link that cannot tell, gets the keys after this grace.
constexpr milliseconds kFlushGrace{250};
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

    // Protocol state, used by the thread only.
    bool active = false;
    bool flushSeen = false;
    bool entryKeyedOff = false;  // an ending key went out: hold the rest until the next start
    char previous[2] = {0, 0};   // the two bytes before the current one, for ESC 'E' 0x81
    Clock::time_point activeSince{};
    std::size_t nextKey = 0;
    std::optional<Clock::time_point> nextKeyAt;
    bool keyboardOpen = true;
    TerminalKeyDecoder decoder;
    int starsShown = 0;

    ~State() { secureWipeAll(settings.keys); }

    void run();
    void takeFromHost(const char *bytes, std::size_t count);
    void startEntry(const char *command);
    bool ready() const {
        return active && !entryKeyedOff && (flushSeen || Clock::now() >= activeSince + kFlushGrace);
    }
    bool keyDue() const { return ready() && nextKeyAt && Clock::now() >= *nextKeyAt; }
    bool offer(const char *keys, std::size_t count, std::size_t &sent);
    void sendScriptedKeys();
    void sendKey(char key);
    void scheduleNextKey();
    void typed(std::string &bytes);
    void showFeedback(char key);
};

void KeypadSimulator::State::startEntry(const char *command) {
    active = true;
    entryKeyedOff = false;
    activeSince = Clock::now();
    nextKeyAt.reset();
    if (settings.interactive) {
        std::fprintf(settings.feedback,
                     "PIN pad (%s): type the entry; Backspace clears, Enter ends, Ctrl-C interrupts\n",
                     command);
        std::fflush(settings.feedback);
        starsShown = 0;
    }
}

void KeypadSimulator::State::takeFromHost(const char *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        if (!active && byte == pad::kStartMode1) {
            startEntry("start 0x82");
        } else if (!active && byte == pad::kStartMode2) {
            const bool stepwise =
                previous[0] == pad::kStepwisePrefix[0] && previous[1] == pad::kStepwisePrefix[1];
            startEntry(stepwise ? "start ESC E 0x81" : "start 0x81");
        } else if (active && byte == pad::kEndEntry) {
            active = false;
            flushSeen = false;
        }
        previous[0] = previous[1];
        previous[1] = byte;
    }
}

void KeypadSimulator::State::scheduleNextKey() {
    if (nextKey < settings.keys.size()) {
        nextKeyAt = Clock::now() + settings.keyDelay + settings.keys[nextKey].pauseBefore;
    } else {
        nextKeyAt.reset();  // out of keys: the keypad goes silent
    }
}

// Hands the port as many of `keys` as it takes now and sets `sent` to how
// many that was. False when it took none because it is full.
bool KeypadSimulator::State::offer(const char *keys, std::size_t count, std::size_t &sent) {
    sent = link->offer(keys, count);
    return sent > 0 || count == 0;
}

// Sends the key that is due, and with it every following key that has no
// pause before it, up to the first ending key, in one write: with no delay
// the keypad types as fast as the port takes keys.
void KeypadSimulator::State::sendScriptedKeys() {
    char keys[kMostKeysPerWrite] = {};
    std::size_t count = 0;
    for (std::size_t i = nextKey; i < settings.keys.size() && count < kMostKeysPerWrite; ++i) {
        if (count > 0 && (settings.keyDelay.count() > 0 || settings.keys[i].pauseBefore.count() > 0)) {
            break;
        }
        keys[count++] = settings.keys[i].byte;
        if (endsEntry(keys[count - 1])) {
            break;
        }
    }
    std::size_t sent = 0;
    const bool taken = offer(keys, count, sent);
    secureWipe(keys, sizeof keys);
    if (!taken) {
        return;  // the port is full: still due
    }
    // A key the line failed to take is lost, as on a real line.
    nextKey += sent > 0 ? sent : 1;
    nextKeyAt.reset();
    if (endsEntry(settings.keys[nextKey - 1].byte)) {
        entryKeyedOff = true;
    }
}

// A key typed at the keyboard waits until the port takes it, or the keypad
// is stopped.
void KeypadSimulator::State::sendKey(char key) {
    std::size_t sent = 0;
    while (!offer(&key, 1, sent)) {
        const LinkEvent event = link->wait(std::nullopt, nullptr, true);
        if (event.kind == LinkEvent::Kind::Stopped || event.kind == LinkEvent::Kind::Failed) {
            return;
        }
        if (event.kind == LinkEvent::Kind::FromHost) {
            takeFromHost(event.bytes.data(), event.bytes.size());
        } else if (event.kind == LinkEvent::Kind::HostFlushed) {
            flushSeen = true;
        }
    }
    if (endsEntry(key)) {
        entryKeyedOff = true;
        nextKeyAt.reset();
    }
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
            sendKey(made.key);
            showFeedback(made.key);
        } else if (made.kind == Typed::Kind::Interrupt) {
            interrupt(made.signal);
        }
    }
    secureWipe(bytes);
}

void KeypadSimulator::State::run() {
    for (;;) {
        const bool canType = ready();
        if (canType && !settings.interactive && !nextKeyAt && nextKey < settings.keys.size()) {
            scheduleNextKey();
        }
        if (!active) {
            nextKeyAt.reset();
        }
        const bool due = keyDue();
        const bool listenToKeyboard = keyboard && canType && keyboardOpen;
        std::optional<milliseconds> timeout;
        if (due) {
            timeout.reset();  // a key that is due waits only for the port to take it
        } else if (nextKeyAt) {
            timeout = waitFor(*nextKeyAt);
        } else if (active && !canType) {
            timeout = waitFor(activeSince + kFlushGrace);
        } else if (listenToKeyboard && decoder.escapePending()) {
            timeout = kEscapeGrace;
        }
        LinkEvent event = link->wait(timeout, listenToKeyboard ? keyboard.get() : nullptr, due);
        switch (event.kind) {
            case LinkEvent::Kind::Stopped:
            case LinkEvent::Kind::Failed:
                return;
            case LinkEvent::Kind::FromHost:
                takeFromHost(event.bytes.data(), event.bytes.size());
                break;
            case LinkEvent::Kind::HostFlushed:
                flushSeen = true;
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
                if (keyDue()) {
                    sendScriptedKeys();
                    if (ready() && !nextKeyAt) {
                        scheduleNextKey();
                    }
                }
                break;
        }
    }
}

std::unique_ptr<KeypadSimulator> KeypadSimulator::start(SimulatorSettings settings, std::string &error) {
    auto state = std::make_unique<State>();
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
