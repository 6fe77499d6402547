// The keypad simulator's end of its byte link with the host's port, and the
// waiting for what comes next. The link goes through the kernel, so host and
// plug-in talk to a real device: on Linux a pseudo-terminal pair (the host
// opens its terminal end), on Windows a named pipe (the host opens its
// client end). One source file per platform (platform/*/simulator_link.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "simulator/keyboard.h"

namespace dorvelnix::host {

struct LinkEvent {
    enum class Kind {
        Timeout,      // nothing within the time given
        FromHost,     // `bytes` holds what the host wrote
        HostFlushed,  // the host dropped its stale input (where the link can tell:
                      // elsewhere the keypad waits a grace after a start command);
                      // `bytes` holds what the host wrote before the flush and
                      // the keypad had not yet taken
        Typed,        // `bytes` holds what the person typed
        KeyboardEnded,
        Writable,  // the link takes bytes again (asked for with `toSend`)
        Stopped,   // stop() was called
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

    // Waits up to `timeout` (forever when none) for the next event; listens
    // to `keyboard` too when one is given, and for the link to take bytes
    // again when `toSend`.
    LinkEvent wait(std::optional<std::chrono::milliseconds> timeout, Keyboard *keyboard, bool toSend = false);
    // Hands the host as many of `bytes` as the link takes now, never
    // blocking: a host that stops reading must not keep the keypad from
    // seeing its commands or from being stopped. Returns how many it took:
    // 0 when the link is full, `count` when nobody has the host's end open
    // (the bytes are lost, as on an unplugged cable).
    std::size_t offer(const char *bytes, std::size_t count);
    // Makes the current or next wait return Stopped; callable from any thread.
    void stop();

    struct Native;

private:
    explicit SimulatorLink(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace dorvelnix::host
