// The port the host lends the plug-in: a real PIN pad on a serial device, or
// the terminal end of the keypad simulator's pseudo-terminal pair.
#pragma once

#include <memory>
#include <optional>

#include "cli/exit_codes.h"
#include "cli/options.h"
#include "port/serial_port.h"
#include "simulator/keypad_simulator.h"

namespace dorvelnix::host {

class HostPort {
public:
    // Sets up the port the options ask for; on failure returns nothing and
    // sets `failure`.
    static std::unique_ptr<HostPort> create(Options &options, std::optional<Failure> &failure);

    SerialPort &serial() { return *serial_; }

    // Stops the simulated PIN pad, if there is one, once the plug-in is done
    // with the port: what it shows is complete before the host prints more.
    void stopKeypad() { simulator_.reset(); }

private:
    HostPort() = default;
    // Destroyed in reverse: the port closes before the simulator stops.
    std::unique_ptr<KeypadSimulator> simulator_;
    std::unique_ptr<SerialPort> serial_;
};

}  // namespace dorvelnix::host
