// The keypad simulator's end of its byte link with the host's port, and the
// waiting for what comes next. The link goes through the kernel, so host and
// plug-in talk to a real device: on Linux a pseudo-terminal pair (the host
// opens its terminal end), on Windows a named pipe (the host opens its
// client end). One source file per platform (simulator_link_posix.cpp,
// simulator_link_windows.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "keyboard.h"

namespace dorvelnix::host {

struct LinkEvent {
    enum class Kind {
        Timeout,      // nothing within the time given
        FromHost,     // `bytes` holds what the host wrote
        HostFlushed,  // the host dropped its stale input (where the link can tell)
        Typed,        // `bytes` holds what the person typed
        KeyboardEnded,
        Stopped,  // stop() was called
        Failed,
    };
    Kind kind = Kind::Timeout;
    std::string bytes;
};

class SimulatorLink {
public:
    // Creates the link. On failure returns nothing and sets `error`.
    static std::unique_ptr<SimulatorLink> create(std::string &error);
    ~SimulatorLink();
    SimulatorLink(const SimulatorLink &) = delete;
    SimulatorLink &operator=(const SimulatorLink &) = delete;

    // What the host opens as its serial device.
    const std::string &hostDevice() const;
    // Whether the link reports the host's flush (HostFlushed); where it does
    // not, the keypad waits a grace after a start command instead.
    bool tellsFlush() const;

    // Waits up to `timeout` (forever when none) for the next event; listens
    // to `keyboard` too when one is given.
    LinkEvent wait(std::optional<std::chrono::milliseconds> timeout, Keyboard *keyboard);
    // Sends one key byte to the host.
    void send(char byte);
    // Makes the current or next wait return Stopped; callable from any thread.
    void stop();

    struct Native;

private:
    explicit SimulatorLink(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace dorvelnix::host
