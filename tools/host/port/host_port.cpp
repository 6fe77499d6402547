#include "host/port/host_port.h"

#include "host/port/usb_port.h"
#include "host/simulator/keyboard.h"
#include "host/support/secret.h"

namespace dorvelnix::host {
namespace {

constexpr std::chrono::milliseconds kLongestCatchUp{1000};

}  // namespace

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
            failure = Failure{kExitPortUnusable, "cannot open " + options.serialDevice + ": " + error};
            return nullptr;
        }
        port->serial_ = std::make_unique<SerialPort>(*device, options.baud, options.timeoutUnit);
        return port;
    }
    SimulatorSettings settings;
    settings.keyDelay = options.keyDelay;
    if (options.keys) {
        KeyScript script = parseKeyScript(*options.keys);
        secureWipe(*options.keys);
        if (!script.error.empty()) {
            secureWipeAll(script.keys);
            failure = Failure{kExitUsage, "bad --keys: " + script.error};
            return nullptr;
        }
        settings.keys = std::move(script.keys);
    } else if (options.interactive || Keyboard::isTerminal(kStandardInput)) {
        settings.interactive = true;
        settings.keyboardFd = kStandardInput;
        settings.keyWithin = options.keyTimeout * options.timeoutUnit;
        settings.hangUpWhenKeyboardEnds = true;
    } else {
        failure =
            Failure{kExitUsage,
                    "no keys for the simulated PIN pad: give --keys SCRIPT, --interactive or --port DEVICE"};
        return nullptr;
    }
    std::string error;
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
