/*
 * Builds the port from the options: on the named serial device if there is one, otherwise on a
 * simulator started here, whose device path the serial port then uses. A named device wins over
 * keys, and a key script over the keyboard. With none of the three, the result is a usage failure.
 */
#include "host/port/host_port.h"

#include "conformance/text/escape.h"
#include "host/port/usb_port.h"
#include "host/simulator/keyboard.h"

namespace dorvelnix::host {
namespace {

constexpr std::chrono::milliseconds kLongestCatchUp{1000};

}  // namespace

// Does nothing for a real device, since `simulator_` is set only on the simulated path.
void HostPort::letKeypadCatchUp() {
    if (simulator_) {
        simulator_->waitUntilTaken(serial_->bytesWritten(), kLongestCatchUp);
    }
}

std::unique_ptr<HostPort> HostPort::create(PortOptions &options, std::optional<Failure> &failure) {
    std::unique_ptr<HostPort> port(new HostPort);
    if (!options.serialDevice.empty()) {
        std::string error;
        const auto device = resolvePort(options.serialDevice, options.systemRoot, error);
        if (!device) {
            failure =
                Failure{kExitPortUnusable,
                        "cannot open " + conformance::escapedControls(options.serialDevice) + ": " + error};
            return nullptr;
        }
        port->serial_ = std::make_unique<SerialPort>(*device, options.baud, options.timeoutUnit);
        return port;
    }
    SimulatorSettings settings;
    settings.keyDelay = options.keyDelay;
    if (!options.keys.empty()) {
        // One script: an entry command takes no more.
        std::vector<std::vector<ScriptedKey>> scripts;
        // The assignment is the test: an empty result means the scripts were read, and also clears
        // `failure`.
        if ((failure = readKeyScripts(options, scripts))) {
            return nullptr;
        }
        // Needs at least one script, as front() on an empty vector is undefined.
        settings.keys = std::move(scripts.front());
    } else if (keysFromKeyboard(options)) {
        settings.interactive = true;
        settings.keyboardFd = kStandardInput;
        // A count times a duration: 30 units of 100 ms give 3000 ms.
        settings.keyWithin = options.keyTimeout * options.timeoutUnit;
        settings.hangUpWhenKeyboardEnds = true;
    } else {
        failure =
            Failure{kExitUsage,
                    "no keys for the simulated PIN pad: give --keys SCRIPT, --interactive or --port DEVICE"};
        return nullptr;
    }
    std::string error;
    // Must come before the serial port is made, which needs the simulator's devicePath().
    port->simulator_ = KeypadSimulator::start(std::move(settings), error);
    if (!port->simulator_) {
        failure = Failure{kExitPortUnusable, error};
        return nullptr;
    }
    port->serial_ =
        std::make_unique<SerialPort>(port->simulator_->devicePath(), options.baud, options.timeoutUnit);
    return port;
}

}  // namespace dorvelnix::host
