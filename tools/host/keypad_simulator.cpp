#include "keypad_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "keypad/protocol.h"
#include "secret.h"
#include "terminal_keys.h"

namespace dorvelnix::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a start command the keypad waits for the host to drop stale input
// (its flush, which packet mode reports) before it types; a host that does
// not flush gets the keys after this grace.
constexpr milliseconds kFlushGrace{250};
constexpr char kEscape = '\x1b';
constexpr char kStartStepwiseE = 'E';
// Most scripted keys handed to the port in one write.
constexpr std::size_t kMostKeysPerWrite = 256;

std::string errorText() { return std::strerror(errno); }

// poll's time-out until `until`: none when it has come. Rounded up, so that
// the wait never ends before it; a key due now is not held back a
// millisecond.
int waitFor(Clock::time_point until) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    return static_cast<int>(left < 0 ? 0 : left);
}

bool endsEntry(char key) {
    return key == static_cast<char>(keypad::kEndEnter) || key == static_cast<char>(keypad::kEndEtx);
}

}  // namespace

struct KeypadSimulator::State {
    SimulatorSettings settings;
    int master = -1;
    int heldTerminal = -1;  // keeps the pair up while the host's port is closed
    int stopRead = -1, stopWrite = -1;
    std::string devicePath;
    std::optional<RawTerminal> rawKeyboard;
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

    ~State() {
        for (const int fd : {master, heldTerminal, stopRead, stopWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        secureWipeAll(settings.keys);
    }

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
    void readKeyboard();
    void showFeedback(char key);
};

void KeypadSimulator::State::startEntry(const char *command) {
    active = true;
    entryKeyedOff = false;
    activeSince = Clock::now();
    nextKeyAt.reset();
    if (settings.interactive) {
        std::fprintf(settings.feedback,
                     "PIN pad (%s): type the entry; Backspace clears, Enter ends, Esc cancels\n", command);
        std::fflush(settings.feedback);
        starsShown = 0;
    }
}

void KeypadSimulator::State::takeFromHost(const char *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        if (!active && byte == keypad::kStartMode1) {
            startEntry("start 0x82");
        } else if (!active && byte == keypad::kStartMode2) {
            const bool stepwise = previous[0] == kEscape && previous[1] == kStartStepwiseE;
            startEntry(stepwise ? "start ESC E 0x81" : "start 0x81");
        } else if (active && byte == keypad::kEndEntry) {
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

// Hands the port as many of `keys` as it takes now (the master end does not
// block) and sets `sent` to how many that was. False when it took none
// because it is full.
bool KeypadSimulator::State::offer(const char *keys, std::size_t count, std::size_t &sent) {
    for (;;) {
        const ssize_t put = ::write(master, keys, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        sent = put > 0 ? static_cast<std::size_t>(put) : 0;
        return put >= 0 || errno != EAGAIN;
    }
}

// Sends the key that is due, and with it every following key that has no
// pause before it, up to the first ending key, in one write: with no delay
// the keypad types as fast as the port takes keys.
void KeypadSimulator::State::sendScriptedKeys() {
    char keys[kMostKeysPerWrite];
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
        pollfd fds[2] = {{stopRead, POLLIN, 0}, {master, POLLOUT, 0}};
        if ((poll(fds, 2, -1) < 0 && errno != EINTR) || fds[0].revents != 0) {
            return;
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
    } else if (key == static_cast<char>(keypad::kClear)) {
        for (; starsShown > 0; --starsShown) {
            std::fputs("\b \b", settings.feedback);
        }
    } else {
        std::fputs(key == static_cast<char>(keypad::kEndEtx) ? " <cancel>\n" : "\n", settings.feedback);
    }
    std::fflush(settings.feedback);
}

void KeypadSimulator::State::readKeyboard() {
    char typed[64];
    const ssize_t got = ::read(settings.keyboardFd, typed, sizeof typed);
    if (got <= 0) {
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            keyboardOpen = false;  // no more keys: the keypad goes silent
        }
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (const std::optional<char> key = decoder.feed(typed[i])) {
            sendKey(*key);
            showFeedback(*key);
        }
    }
    secureWipe(typed, sizeof typed);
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
        const auto masterEvents = static_cast<short>(due ? POLLIN | POLLOUT : POLLIN);
        pollfd fds[3] = {{stopRead, POLLIN, 0}, {master, masterEvents, 0}, {settings.keyboardFd, POLLIN, 0}};
        const bool listenToKeyboard = settings.interactive && canType && keyboardOpen;
        int timeout = -1;
        if (due) {
            timeout = -1;  // a key that is due waits only for the port to take it
        } else if (nextKeyAt) {
            timeout = waitFor(*nextKeyAt);
        } else if (active && !canType) {
            timeout = waitFor(activeSince + kFlushGrace);
        } else if (listenToKeyboard && decoder.escapePending()) {
            timeout = static_cast<int>(kEscapeGrace.count());
        }
        const int polled = poll(fds, listenToKeyboard ? 3 : 2, timeout);
        if (polled < 0 && errno != EINTR) {
            return;
        }
        if (polled > 0 && fds[0].revents != 0) {
            return;  // stopped
        }
        if (polled > 0 && (fds[1].revents & POLLIN) != 0) {
            char packet[512];
            const ssize_t got = ::read(master, packet, sizeof packet);
            if (got > 0 && packet[0] == TIOCPKT_DATA) {
                takeFromHost(packet + 1, static_cast<std::size_t>(got - 1));
            } else if (got > 0 && (packet[0] & TIOCPKT_FLUSHREAD) != 0) {
                flushSeen = true;
            }
        }
        if (listenToKeyboard && polled > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readKeyboard();
        } else if (listenToKeyboard && polled == 0 && decoder.escapePending()) {
            if (const std::optional<char> key = decoder.escapeTimedOut()) {
                sendKey(*key);
                showFeedback(*key);
            }
        }
        if (due && polled > 0 && (fds[1].revents & POLLOUT) != 0 && keyDue()) {
            sendScriptedKeys();
            if (ready() && !nextKeyAt) {
                scheduleNextKey();
            }
        }
    }
}

std::unique_ptr<KeypadSimulator> KeypadSimulator::start(SimulatorSettings settings, std::string &error) {
    auto state = std::make_unique<State>();
    state->settings = std::move(settings);
    State &s = *state;
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    int packetMode = 1;
    // The master end never blocks: a host that stops reading must not keep
    // the keypad from seeing its commands or from being stopped.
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
    if (s.settings.interactive) {
        s.rawKeyboard.emplace(s.settings.keyboardFd);
    }
    s.thread = std::thread([&s] { s.run(); });
    return std::unique_ptr<KeypadSimulator>(new KeypadSimulator(std::move(state)));
}

KeypadSimulator::KeypadSimulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

KeypadSimulator::~KeypadSimulator() {
    const char stop = 0;
    while (::write(state_->stopWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    state_->thread.join();
}

const std::string &KeypadSimulator::devicePath() const { return state_->devicePath; }

}  // namespace dorvelnix::host
