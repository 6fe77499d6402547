#include "host/commands/simulate/simulate_command.h"

#include <memory>

#include "conformance/text/escape.h"
#include "host/commands/cli/report.h"
#include "host/commands/simulate/device_link.h"
#include "host/commands/simulate/pad_lines.h"
#include "host/console/console.h"
#include "host/port/usb_port.h"
#include "host/process/interruption.h"
#include "host/process/plugin_crash.h"
#include "host/recording/pad_recording.h"
#include "host/recording/replay.h"
#include "host/simulator/keyboard.h"
#include "host/simulator/keypad_simulator.h"

namespace dorvelnix::host {
namespace {

// Keeps --link pointing at the pad's device after a hang-up put a new one
// in its place (a new link even where the name is the old one's).
class LinkFollower : public PadObserver {
public:
    explicit LinkFollower(DeviceLink &link) : link_(link) {}
    void deviceReady(const std::string &device) override {
        if (first_) {
            first_ = false;  // the link was made to it
            return;
        }
        std::string error;
        if (!link_.moveTo(device, error)) {
            writeErr("dorvelnix-host: " + conformance::escapedControls(error) + "\n");
        }
    }

private:
    DeviceLink &link_;
    bool first_ = true;
};

// The keys the pad types: a script for every entry, a recording's entries,
// or the person's keyboard.
std::optional<Failure> takeKeys(SimulateOptions &options, SimulatorSettings &settings) {
    if (!options.keys.empty()) {
        return readKeyScripts(options, settings.scriptPerEntry);
    }
    if (!options.replayPath.empty()) {
        std::string error;
        auto entries = readReplay(options.replayPath, options.replayDigit, options.settle, error);
        if (!entries) {
            return Failure{kExitUsage, "bad --replay: " + error};
        }
        if (!options.entries) {
            options.entries = entries->size();
        }
        settings.scriptPerEntry = std::move(*entries);
        return std::nullopt;
    }
    if (keysFromKeyboard(options)) {
        settings.interactive = true;
        settings.keyboardFd = kStandardInput;
        return std::nullopt;
    }
    return Failure{kExitUsage,
                   "no keys for the simulated PIN pad: give --keys SCRIPT, --replay FILE or --interactive"};
}

std::string entriesServed(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

}  // namespace

int simulateCommand(SimulateOptions &options) {
    catchInterruptions();
    // A crash of the tool itself still removes the link.
    reportPluginCrashes();
    SimulatorSettings settings;
    if (auto failure = takeKeys(options, settings)) {
        return report(*failure);
    }
    settings.place = options.place;
    if (settings.place.kind == LinkPlace::Kind::SerialPort) {
        std::string error;
        const auto device = resolvePort(settings.place.name, options.systemRoot, error);
        if (!device) {
            return report(
                {kExitPortUnusable,
                 "cannot open " + conformance::escapedControls(settings.place.name) + ": " + error});
        }
        settings.place.name = *device;
    }
    settings.keyDelay = options.keyDelay;
    settings.settle = options.settle;
    settings.entries = options.entries.value_or(0);
    PadObservers observers;
    settings.observer = &observers;

    std::string error;
    std::unique_ptr<KeypadSimulator> pad = KeypadSimulator::open(std::move(settings), error);
    if (!pad) {
        return report({kExitPortUnusable, error});
    }
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<LinkFollower> follower;
    if (!options.linkPath.empty()) {
        link = DeviceLink::create(options.linkPath, pad->devicePath(), error);
        if (!link) {
            return report({kExitToolFailed, error});
        }
        // First, so that the link has moved before the new device is told.
        follower = std::make_unique<LinkFollower>(*link);
        observers.add(*follower);
    }
    // Last of all, once the port and the link are there: a command that
    // fails leaves an old recording as it was.
    const Reveal reveal = options.reveal ? Reveal::Shown : Reveal::Masked;
    std::unique_ptr<Recording> recording;
    std::unique_ptr<PadRecording> padRecording;
    if (!options.recordPath.empty()) {
        recording = Recording::create(options.recordPath, RecordingSide::Pad, reveal, error);
        if (!recording) {
            return report({kExitToolFailed, error});
        }
        // A pad that cannot record what it does stops serving at once.
        recording->whenWriteFails([&pad] { pad->stop(); });
        padRecording = std::make_unique<PadRecording>(*recording);
        observers.add(*padRecording);
    }
    PadLines lines(options.trace, reveal);
    lines.whenUntold([&pad] { pad->stop(); });
    observers.add(lines);

    const std::string failure = pad->serve();
    const std::size_t served = pad->entriesServed();
    pad.reset();
    link.reset();
    if (!lines.told()) {
        return report({kExitToolFailed, "cannot write the device's path to standard output"});
    }
    if (recording && !recording->finish(error)) {
        return report({kExitToolFailed, error});
    }
    if (!failure.empty()) {
        return report({kExitPortUnusable, failure});
    }
    writeErr("served " + entriesServed(served) + "\n");
    if (const int signal = interruptingSignal(); signal != 0) {
        return report({kExitOk, std::string("interrupted by ") + signalName(signal)});
    }
    return kExitOk;
}

}  // namespace dorvelnix::host
