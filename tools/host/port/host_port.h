// The port the host lends the plug-in: a real PIN pad on a serial device, or
// the terminal end of the keypad simulator's pseudo-terminal pair.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/port/serial_port.h"
#include "host/simulator/key_source.h"
#include "host/simulator/keypad_simulator.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// Which port the options ask for and how it runs: a real PIN pad on a
// serial device, or the simulated one typing a script or the person's keys.
struct PortOptions : KeySource {
    std::string serialDevice;  // a real PIN pad, or usb:VID:PID[:SERIAL] (port/usb_port.h)
    std::string systemRoot;    // tests only: where a USB identity's port is looked for
    long baud = kDefaultBaud;
    std::chrono::milliseconds timeoutUnit = kDefaultTimeoutUnit;
    // The read time-out, in units, the plug-in is to wait for each key:
    // the interactive prompt says how long that is (0: it says nothing).
    std::int32_t keyTimeout = 0;
};

class HostPort {
public:
    // Sets up the port the options ask for; on failure returns nothing and
    // sets `failure`.
    static std::unique_ptr<HostPort> create(PortOptions &options, std::optional<Failure> &failure);

    SerialPort &serial() { return *serial_; }

    // Stops the simulated PIN pad, if there is one, once the plug-in is done
    // with the port: what it shows is complete before the host prints more.
    void stopKeypad() { simulator_.reset(); }

    // Waits (a moment at most) until the simulated PIN pad, if there is
    // one, has taken every byte the port wrote and shown what it shows for
    // them, so that its prompt comes before the host's next line.
    void letKeypadCatchUp();

private:
    HostPort() = default;
    // Destroyed in reverse: the port closes before the simulator stops.
    std::unique_ptr<KeypadSimulator> simulator_;
    std::unique_ptr<SerialPort> serial_;
};

}  // namespace dorvelnix::host
