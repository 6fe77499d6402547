// readPin's cost per key byte against the least a host-driven entry can
// cost: a plain loop that takes the port's handle and table from the record
// once per entry, makes the same port calls and takes the same byte
// decisions. Goal: a ratio of at most 1.05.

#include <atomic>
#include <cstdint>

#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

// A keypad that sends the same entry over and over: 63 digits and Enter.
constexpr char kEntry[] = "012345678901234567890123456789012345678901234567890123456789012\r";
constexpr std::size_t kEntryBytes = sizeof kEntry - 1;
constexpr int kEntriesPerBatch = 64;

struct Keypad {
    std::size_t next = 0;
};

// The keypad's port functions, in the boundary's calling convention.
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

PortOps keypadOps = {KeypadPort::open, KeypadPort::close, KeypadPort::read, KeypadPort::write,
                     KeypadPort::flush};

// The time-out word the loop reads before every read, as readPin reads the
// library's.
std::atomic<std::int32_t> sharedTimeout{60};

// What readPin does in mode 1, written out plainly: the least any
// implementation must do with this port. The record is read once, at the
// start of the entry, as the device contract allows.
std::int16_t minimalEntry(DeviceRecord *record, char *buffer) {
    const char start = '\x82';
    const char end = '\x83';
    void *const handle = record->portHandle;
    const PortOps *const ops = record->portOps;
    if (ops->open(handle, 0) < 0) {
        return -1;
    }
    ops->write(handle, &start, 1);
    ops->flush(handle);
    std::int16_t count = 0;
    for (;;) {
        char byte = 0;
        if (ops->read(handle, &byte, 1, sharedTimeout.load()) != 1) {
            count = -2;
            break;
        }
        const auto key = static_cast<unsigned char>(byte);
        if (key == 0x02 || key == 'a') {
            continue;
        }
        if (key == 0x08) {
            count = 0;
            continue;
        }
        if (key == 0x03 || key == 0x0d || key == 'b') {
            break;
        }
        if (count < 100) {
            buffer[count++] = byte;
        }
    }
    ops->write(handle, &end, 1);
    ops->close(handle);
    return count;
}

void ReadPinPerKeyByte(benchmark::State &state) {
    conformance::Plugin plugin = loadPlugin(state);
    if (!plugin.loaded()) {
        return;
    }
    DeviceRecord *record = plugin.addDevice()();
    Keypad keypad;
    record->portHandle = &keypad;
    record->portOps = &keypadOps;
    benchmark::DoNotOptimize(record);
    char buffer[100];

    SideBySide sides;
    const auto runPlugin = [&] {
        sides.pluginNs += nanoseconds([&] {
            for (int i = 0; i < kEntriesPerBatch; ++i) {
                benchmark::DoNotOptimize(record->readPin(record, buffer, 1));
            }
        });
    };
    const auto runBaseline = [&] {
        sides.baselineNs += nanoseconds([&] {
            for (int i = 0; i < kEntriesPerBatch; ++i) {
                benchmark::DoNotOptimize(minimalEntry(record, buffer));
            }
        });
    };
    for (auto _ : state) {
        sides.runInTurn(runPlugin, runBaseline);
        benchmark::ClobberMemory();
        sides.units += kEntriesPerBatch * kEntryBytes;
    }
    sides.report(state, "key_byte");
}
BENCHMARK(ReadPinPerKeyByte);

}  // namespace
}  // namespace dorvelnix::bench
