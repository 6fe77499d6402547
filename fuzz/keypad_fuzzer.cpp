// libFuzzer target: drives the built plug-in, loaded at run time as a host
// loads it, through a port whose every result comes from the fuzz input, and
// checks each operation against the keypad model: the same result, the same
// buffer (first `count` bytes and every other byte of it), nothing written
// outside the 100 bytes, and exactly the same port calls.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dorvelnix.h"
#include "fuzz_port.h"
#include "keypad_model.h"
#include "tape.h"

namespace dorvelnix::fuzz {
namespace {

// Modes a mode byte below 0xf0 picks from: the four with a start command
// and their near neighbours, zero, negatives and the extremes.
constexpr std::int16_t kModes[] = {1, 2, 11, 22, 0, 3, 10, 12, 21, 23, 111, 222, -1, -11, 257, 32767, -32768};
constexpr std::uint8_t kRawModeMark = 0xf0;

// The caller's buffer between guard bytes.
constexpr std::size_t kGuard = 64;
constexpr char kFill = '\xee';
constexpr char kGuardFill = '\x5a';

DeviceRecord *theRecord = nullptr;
KeypadModel theModel;  // lives as long as the loaded library: it tracks the time-out

[[noreturn]] void fail(std::size_t step, const std::string &what, const PortCalls &got,
                       const PortCalls &want) {
    std::fprintf(stderr, "operation %zu: %s\n  plug-in port calls: %s\n  model port calls:   %s\n", step,
                 what.c_str(), describe(got).c_str(), describe(want).c_str());
    std::abort();
}

void load() {
    void *library = dlopen(DORVELNIX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", DORVELNIX_PLUGIN_PATH, dlerror());
        std::abort();
    }
    // Stays loaded for the whole run: the coverage counters live in it.
    const auto addDevice = reinterpret_cast<DorvelnixAddDevice>(dlsym(library, DORVELNIX_ADD_DEVICE_SYMBOL));
    theRecord = addDevice != nullptr ? addDevice() : nullptr;
    if (theRecord == nullptr || std::strcmp(theRecord->getDeviceType(), DORVELNIX_DEVICE_TYPE) != 0) {
        std::fprintf(stderr, "no working addDevice in %s\n", DORVELNIX_PLUGIN_PATH);
        std::abort();
    }
}

Operation operationFor(std::uint8_t byte) { return static_cast<Operation>(byte % 5); }

std::int16_t modeFrom(Tape &tape) {
    const std::uint8_t pick = tape.nextOr(0);
    if (pick < kRawModeMark) {
        return kModes[pick % (sizeof kModes / sizeof kModes[0])];
    }
    const std::uint8_t low = tape.nextOr(0);
    const std::uint8_t high = tape.nextOr(0);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

std::int32_t callPlugin(Operation operation, std::int16_t mode, char *buffer) {
    DeviceRecord &record = *theRecord;
    switch (operation) {
        case Operation::ReadPin:
            return record.readPin(&record, buffer, mode);
        case Operation::BeginEntryMode1:
            return record.beginEntryMode1(&record);
        case Operation::BeginEntryMode2:
            return record.beginEntryMode2(&record);
        case Operation::ReadKey:
            return static_cast<unsigned char>(record.readKey(&record));
        case Operation::EndEntry:
            return record.endEntry(&record);
    }
    return 0;
}

void checkBuffer(std::size_t step, const char *guarded, const KeypadModel::Buffer &want, std::int32_t result,
                 const PortCalls &calls) {
    for (std::size_t i = 0; i < kGuard; ++i) {
        if (guarded[i] != kGuardFill || guarded[kGuard + KeypadModel::kBufferSize + i] != kGuardFill) {
            fail(step, "readPin wrote outside the 100-byte buffer", calls, calls);
        }
    }
    const char *buffer = guarded + kGuard;
    if (result > 0 && std::memcmp(buffer, want.data(), static_cast<std::size_t>(result)) != 0) {
        fail(step, "readPin stored other characters than the model", calls, calls);
    }
    if (std::memcmp(buffer, want.data(), want.size()) != 0) {
        fail(step, "readPin left other bytes in the buffer past the count than the model", calls, calls);
    }
}

}  // namespace
}  // namespace dorvelnix::fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dorvelnix::fuzz::load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace dorvelnix::fuzz;
    char guarded[kGuard + KeypadModel::kBufferSize + kGuard];
    std::memset(guarded, kGuardFill, sizeof guarded);
    std::memset(guarded + kGuard, kFill, KeypadModel::kBufferSize);
    KeypadModel::Buffer modelBuffer;
    modelBuffer.fill(kFill);

    Tape tape(data, size);
    for (std::size_t step = 0; !tape.empty(); ++step) {
        const Operation operation = operationFor(tape.nextOr(0));
        const std::int16_t mode = operation == Operation::ReadPin ? modeFrom(tape) : 0;

        FuzzPort port(tape);
        port.attachTo(*theRecord);
        const std::int32_t result = callPlugin(operation, mode, guarded + kGuard);

        Tape modelTape = tape;
        const Prediction want = theModel.run(operation, mode, modelTape, modelBuffer);

        if (port.calls() != want.calls) {
            fail(step, "the port calls differ", port.calls(), want.calls);
        }
        if (result != want.result) {
            fail(step, "result " + std::to_string(result) + ", model " + std::to_string(want.result),
                 port.calls(), want.calls);
        }
        if (operation == Operation::ReadPin) {
            checkBuffer(step, guarded, modelBuffer, result, port.calls());
        }
        tape = tape.from(port.tapePosition());
    }
    return 0;
}
