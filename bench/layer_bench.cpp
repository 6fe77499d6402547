// What dorvelnix-layer adds to a host's calls: readPin through the layer
// against readPin on the plug-in itself, both loaded as a host loads them,
// with the same keypad port; per port call, with the trace written to a file
// and without one. Goal: a few microseconds a port call at most with the
// trace on.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

// 15 digits and Enter: one open, two writes, one flush, 16 reads and one
// close, 21 port calls an entry.
constexpr char kEntry[] = "012345678901234\r";
constexpr std::size_t kEntryBytes = sizeof kEntry - 1;
constexpr std::size_t kPortCallsPerEntry = kEntryBytes + 5;
constexpr int kEntriesPerBatch = 16;

struct Keypad {
    std::size_t next = 0;
};

struct KeypadPort {
    static std::int32_t DORVELNIX_CALL open(void *, std::int32_t) { return 0; }
    static std::int32_t DORVELNIX_CALL close(void *) { return 0; }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *byte, std::int32_t, std::int32_t) {
        auto &keypad = *static_cast<Keypad *>(handle);
        *byte = kEntry[keypad.next];
        keypad.next = keypad.next + 1 == kEntryBytes ? 0 : keypad.next + 1;
        return 1;
    }
    static std::int32_t DORVELNIX_CALL write(void *, const char *, std::int32_t count) { return count; }
    static std::int32_t DORVELNIX_CALL flush(void *) { return 0; }
};

const PortOps keypadOps = {KeypadPort::open, KeypadPort::close, KeypadPort::read, KeypadPort::write,
                           KeypadPort::flush};

void setVariable(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

DeviceRecord *recordOf(const conformance::Plugin &plugin, Keypad &keypad) {
    DeviceRecord *record = plugin.addDevice()();
    record->portHandle = &keypad;
    record->portOps = &keypadOps;
    return record;
}

void ReadPinThroughLayer(benchmark::State &state, const char *trace) {
    setVariable("DORVELNIX_LAYER_PLUGIN", DORVELNIX_PLUGIN_PATH);
    setVariable("DORVELNIX_LAYER_TRACE", trace);
    conformance::Plugin direct = loadPlugin(state);
    conformance::Plugin layer = loadPlugin(state, DORVELNIX_LAYER_PATH);
    if (!direct.loaded() || !layer.loaded()) {
        return;
    }
    Keypad directPad;
    Keypad layerPad;
    DeviceRecord *plain = recordOf(direct, directPad);
    DeviceRecord *layered = recordOf(layer, layerPad);
    if (plain == nullptr || layered == nullptr) {
        state.SkipWithError("no record");
        return;
    }
    char buffer[100];
    SideBySide sides;
    const auto run = [&](DeviceRecord *record, double &ns) {
        ns += nanoseconds([&] {
            for (int i = 0; i < kEntriesPerBatch; ++i) {
                benchmark::DoNotOptimize(record->readPin(record, buffer, 1));
            }
        });
    };
    for (auto _ : state) {
        sides.runInTurn([&] { run(layered, sides.pluginNs); }, [&] { run(plain, sides.baselineNs); });
        benchmark::ClobberMemory();
        sides.units += kEntriesPerBatch * kPortCallsPerEntry;
    }
    sides.report(state, "port_call", "layer", "direct");
    state.counters["added_us/port_call"] = (sides.pluginNs - sides.baselineNs) / sides.units / 1000;
    setVariable("DORVELNIX_LAYER_TRACE", nullptr);
}

// The trace in a file of the build tree; a bounded number of rounds keeps it
// to a few megabytes.
BENCHMARK_CAPTURE(ReadPinThroughLayer, tracing, DORVELNIX_LAYER_BENCH_TRACE)->Iterations(200);
BENCHMARK_CAPTURE(ReadPinThroughLayer, no_trace, nullptr);

}  // namespace
}  // namespace dorvelnix::bench
