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
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/key_script.h"
#include "support/console.h"

namespace dorvelnix::host {

struct SimulatorSettings {
    std::vector<ScriptedKey> keys;
    std::chrono::milliseconds keyDelay{0};   // before every scripted key
    bool interactive = false;                // keys from `keyboardFd` instead of `keys`
    std::chrono::milliseconds keyWithin{0};  // interactive: how long each key may take, said in the prompt
    int keyboardFd = 0;                      // a file descriptor of the C library
    // Interactive: where the prompt and a '*' for each digit go (on its
    // standard error); null for the standard console.
    Console *console = nullptr;
};

class KeypadSimulator {
public:
    // Creates the pair and starts the keypad. On failure returns nothing and
    // sets `error`.
    static std::unique_ptr<KeypadSimulator> start(SimulatorSettings settings, std::string &error);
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
