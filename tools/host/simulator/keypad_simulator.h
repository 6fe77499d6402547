// A simulated PIN pad on the far side of a byte link through the kernel (a
// pseudo-terminal pair on Linux, a named pipe on Windows: simulator_link.h).
// The host opens the link's near end as a serial device, so host and plug-in
// talk to a real device; the simulator sits on the other end.
//
// It obeys the keypad byte protocol (simulator/pad_protocol.h): idle until
// a start command, then it sends its keys, and at 0x83 it is idle again.
// Keys come from a script (simulator/key_script.h), or, interactively, from
// the person's keyboard (simulator/terminal_keys.h). Once it has sent an
// ending key the entry is over for the keypad: the rest of the script (or
// of what is typed) waits for the next start command.
//
// read-pin and step run it on a thread of their own beside the plug-in
// (start); simulate serves on its own thread (open, then serve), entry after
// entry, on the link its options name.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/console/console.h"
#include "host/simulator/key_script.h"
#include "host/simulator/pad_observer.h"
#include "host/simulator/simulator_link.h"

namespace dorvelnix::host {

struct SimulatorSettings {
    std::vector<ScriptedKey> keys;
    std::chrono::milliseconds keyDelay{0};   // before every scripted key
    bool interactive = false;                // keys from `keyboardFd` instead of `keys`
    std::chrono::milliseconds keyWithin{0};  // interactive: how long each key may take, said in the prompt
    int keyboardFd = 0;                      // a file descriptor of the C library
    // Interactive: the end of the keyboard's input hangs the line up, so the
    // host's pending read fails at once instead of waiting out its time-out
    // (read-pin and step, whose entry can have no more keys).
    bool hangUpWhenKeyboardEnds = false;
    // Interactive: where the prompt and a '*' for each digit go (on its
    // standard error); null for the standard console.
    Console *console = nullptr;

    LinkPlace place;  // where the pad sits: by default a link of its own
    // Non-empty: each start command takes the next of these from its top,
    // instead of `keys` running on from entry to entry.
    std::vector<std::vector<ScriptedKey>> scriptPerEntry;
    // After each start command the pad waits this long, whatever the host
    // does; by default until the host's flush or a grace.
    std::optional<std::chrono::milliseconds> settle;
    std::size_t entries = 0;          // serve returns once this many are over; 0: never
    PadObserver *observer = nullptr;  // told what the pad does
};

class KeypadSimulator {
public:
    // Creates the link and starts the keypad on a thread of its own. On
    // failure returns nothing and sets `error`.
    static std::unique_ptr<KeypadSimulator> start(SimulatorSettings settings, std::string &error);
    // Creates the link, the keypad not yet running (see serve).
    static std::unique_ptr<KeypadSimulator> open(SimulatorSettings settings, std::string &error);
    // Runs the keypad on the calling thread until the entries asked for are
    // over, the tool is interrupted or the link fails. Returns the failure,
    // empty when there was none.
    std::string serve();
    // Makes serve return (or the thread stop) soon; callable from any
    // thread, also from an observer.
    void stop();
    // How many entries are over; serve's thread only.
    std::size_t entriesServed() const;
    ~KeypadSimulator();
    KeypadSimulator(const KeypadSimulator &) = delete;
    KeypadSimulator &operator=(const KeypadSimulator &) = delete;

    // The device the host opens as its serial port.
    const std::string &devicePath() const;

    // Waits until the keypad has taken `count` bytes from the host in all
    // and acted on them, or `most` has passed.
    void waitUntilTaken(std::uint64_t count, std::chrono::milliseconds most);

private:
    struct State;
    explicit KeypadSimulator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dorvelnix::host
