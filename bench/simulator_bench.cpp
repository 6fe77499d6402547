// The keypad simulator's throughput: keys per second typed through the
// pseudo-terminal and read by readPin through the host's serial port, end to
// end, against the same keys read straight off that port one byte at a time
// with no plug-in in between. Goal: tens of thousands of keys per second,
// at a ratio near 1.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/line/pad_bytes.h"
#include "host/port/serial_port.h"
#include "host/simulator/keypad_simulator.h"
#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

using host::pad::kClear;
using host::pad::kEndEntry;
using host::pad::kStartMode1;
constexpr char kEnter = host::pad::kEndEnter;
constexpr int kClearedRuns = 2000;  // each ten digits and a clear
// The plug-in's read time-out before any long-wait entry, in its units.
constexpr std::int32_t kReadTimeout = 60;
constexpr std::chrono::milliseconds kTimeoutUnit{100};

// One long entry: 20 000 digits cleared ten at a time, then "42" and Enter.
std::vector<host::ScriptedKey> longEntry() {
    std::vector<host::ScriptedKey> keys;
    for (int run = 0; run < kClearedRuns; ++run) {
        for (const char digit : std::string("1234567890")) {
            keys.push_back({digit});
        }
        keys.push_back({kClear});
    }
    for (const char key : {'4', '2', kEnter}) {
        keys.push_back({key});
    }
    return keys;
}

// A simulator typing the entry, and the host's port on its terminal.
struct Keypad {
    std::unique_ptr<host::KeypadSimulator> simulator;
    std::unique_ptr<host::SerialPort> port;

    explicit Keypad(benchmark::State &state) {
        host::SimulatorSettings settings;
        settings.keys = longEntry();
        std::string error;
        simulator = host::KeypadSimulator::start(std::move(settings), error);
        if (!simulator) {
            state.SkipWithError(error.c_str());
            return;
        }
        port = std::make_unique<host::SerialPort>(simulator->devicePath(), host::kDefaultBaud, kTimeoutUnit);
    }
};

// What a host without a plug-in does: open, start, flush, read key bytes
// one at a time to Enter, end, close.
bool readStraight(host::SerialPort &port) {
    if (port.open() != 0 || port.write(&kStartMode1, 1) != 1 || port.flush() != 0) {
        return false;
    }
    char key = 0;
    while (port.read(&key, 1, kReadTimeout) == 1 && key != kEnter) {
    }
    port.write(&kEndEntry, 1);
    return port.close() == 0 && key == kEnter;
}

void SimulatorKeysPerSecond(benchmark::State &state) {
    conformance::Plugin plugin = loadPlugin(state);
    if (!plugin.loaded()) {
        return;
    }
    DeviceRecord *record = plugin.addDevice()();
    const double keysPerEntry = static_cast<double>(longEntry().size());
    char buffer[100];
    SideBySide sides;
    const auto runPlugin = [&] {
        state.PauseTiming();
        Keypad keypad(state);
        keypad.port->attachTo(*record);
        state.ResumeTiming();
        std::int16_t result = 0;
        sides.pluginNs += nanoseconds([&] { result = record->readPin(record, buffer, 1); });
        if (result != 2) {
            state.SkipWithError(("readPin returned " + std::to_string(result)).c_str());
        }
    };
    const auto runBaseline = [&] {
        state.PauseTiming();
        Keypad keypad(state);
        state.ResumeTiming();
        bool read = false;
        sides.baselineNs += nanoseconds([&] { read = readStraight(*keypad.port); });
        if (!read) {
            state.SkipWithError(("reading the simulator failed: " + keypad.port->lastError()).c_str());
        }
    };
    for (auto _ : state) {
        sides.runInTurn(runPlugin, runBaseline);
        sides.units += keysPerEntry;
    }
    sides.reportRates(state, "keys");
}
BENCHMARK(SimulatorKeysPerSecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvelnix::bench
