// The keypad simulator's end of its byte link with the host's port, and the
// waiting for what comes next. The link goes through the kernel, so host and
// plug-in talk to a real device: by default on Linux a pseudo-terminal pair
// (the host opens its terminal end), on Windows a named pipe (the host opens
// its client end); or a named pipe of a given name (Windows), or a real
// serial port, the far end of a null-modem cable or of a virtual port pair.
// One source file per platform (platform/*/simulator_link.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/simulator/keyboard.h"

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
        Stopped,   // stop() was called, or the tool was interrupted (watchInterruption)
        Failed,
    };
    Kind kind = Kind::Timeout;
    std::string bytes;
};

// Where the simulated pad sits.
struct LinkPlace {
    enum class Kind {
        Own,         // a pseudo-terminal pair (Linux) or a pipe with a random name (Windows)
        Pipe,        // the named pipe \\.\pipe\NAME (Windows)
        SerialPort,  // a serial device, raw 8N1 at `baud`
    };
    Kind kind = Kind::Own;
    std::string name;  // Pipe: NAME; SerialPort: the device ("/dev/ttyUSB1", "COM4")
    long baud = 9600;
};

class SimulatorLink {
public:
    // Creates the link. On failure returns nothing and sets `error`.
    static std::unique_ptr<SimulatorLink> create(const LinkPlace &place, std::string &error);
    static std::unique_ptr<SimulatorLink> create(std::string &error) { return create(LinkPlace{}, error); }
    ~SimulatorLink();
    SimulatorLink(const SimulatorLink &) = delete;
    SimulatorLink &operator=(const SimulatorLink &) = delete;

    // What the host opens as its serial device. A hang-up of a
    // pseudo-terminal makes a new one: read it again after hangUp().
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
    // Hangs up the line, so that the host's pending read fails: the
    // pseudo-terminal's far side closes (a new pair stands in for it, under
    // a new name), the pipe disconnects (and serves the next connection),
    // a serial port drops DTR for a moment. `ready` is called once the line
    // is ready again; for a pseudo-terminal that is before the host's read
    // fails (the new pair is made before the old one closes), so whoever
    // learns of the hang-up from the host finds the new device already told
    // and a link to it moved. False, with `error`, when the line could not
    // be hung up or made ready again; `ready` is not called then.
    bool hangUp(std::string &error, const std::function<void()> &ready = {});
    // From now on a wait also ends, as Stopped, once the tool is
    // interrupted (support/interruption.h).
    void watchInterruption() { watchInterruption_ = true; }
    // Makes the current or next wait return Stopped; callable from any thread.
    void stop();

    struct Native;

private:
    explicit SimulatorLink(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
    bool watchInterruption_ = false;
};

}  // namespace dorvelnix::host
