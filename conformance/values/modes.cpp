// readPin's mode as hosts pass it. A 16-bit argument leaves bits of its
// register or stack slot that the calling convention does not define: on
// x86-64 bits 32 to 63 of the register (Linux callers, and so every
// compiler's callee there, extend the 16 bits to 32), on 32-bit Windows
// bits 16 to 31 of the stack slot (hosts built by MSVC may leave them as
// they were); on 64-bit Windows, too, bits 32 to 63 are set and bits 16 to
// 31 extend the sign. The call is made through the trampoline of the observers
// (conformance/observers/crossing.h) with those bits set, and readPin must
// act on the mode's 16 bits alone.
#include <cstdint>
#include <string>

#include "conformance/observers/crossing.h"
#include "conformance/port/scripted_port.h"
#include "conformance/scenarios/guarded_buffer.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/hex.h"
#include "conformance/values/values.h"

namespace dorvelnix::conformance::values {
namespace {

using namespace steps;

// What fills the bits a caller leaves undefined.
constexpr std::uint64_t kPatterns[] = {~std::uint64_t{0}, 0xaaaaaaaaaaaaaaaa, 0x5555555555555555,
                                       0x8000000000000000, 0x0000000100010000};

// The 16-bit mode as it stands in its register or stack slot: what every
// caller on the platform guarantees, and `pattern` in the bits none does.
std::uint64_t asPassed(std::int16_t mode, std::uint64_t pattern) {
    const auto extended =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(mode)));
#if defined(_WIN32) && defined(__i386__)
    return (pattern & 0xffff0000u) | (extended & 0xffffu);
#elif defined(__x86_64__)
    return (pattern & 0xffffffff00000000u) | extended;
#else
    (void)pattern;
    return extended;
#endif
}

std::int16_t readPinAsPassed(DeviceRecord &record, char *buffer, std::int16_t mode, std::uint64_t pattern) {
    observers::crossing::Frame frame;
    frame.function = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record.readPin));
    frame.arguments[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&record));
    frame.arguments[1] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
    frame.arguments[2] = asPassed(mode, pattern);
    observers::crossing::cross(frame, 3);
    return static_cast<std::int16_t>(frame.result);
}

const char *startCommand(std::int16_t mode) {
    switch (mode) {
        case 1:
        case 11:
            return "82";
        case 2:
        case 22:
            return "81";
        default:
            return nullptr;
    }
}

// Modes of every kind, the short ones first while the time-out is 60; then
// a long-wait mode raises it to 999 for the rest.
constexpr std::int16_t kModes[] = {1, 2, 0, 3, 5, -1, -32768, 32767, 11, 1, 2, 22, 0};

}  // namespace

const char *undefinedModeBits() {
#if defined(_WIN32) && defined(__i386__)
    return "bits 16 to 31 of its stack slot are set, as a host built by MSVC may leave them";
#elif defined(_WIN64)
    return "bits 32 to 63 of its register are set, which the calling convention leaves undefined (bits 16 "
           "to 31 extend the sign)";
#elif defined(__x86_64__)
    return "bits 32 to 63 of its register are set, which the calling convention leaves undefined (bits 16 "
           "to 31 extend the sign, as every caller's do)";
#else
    return "its stack slot extends the sign, as every caller's does, and no bit is left undefined";
#endif
}

Result modeUpperBits(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    std::int32_t timeout = 60;
    for (const std::int16_t mode : kModes) {
        if (mode == 11 || mode == 22) {
            timeout = 999;
        }
        const Step step = readPin(mode, keys("12\r"), 2, "12", entry(startCommand(mode), 3, timeout));
        for (const std::uint64_t pattern : kPatterns) {
            const std::uint64_t passed = asPassed(mode, pattern);
            const std::string done = "on record 1, from the host's thread: " + describeStep(step) +
                                     ", the mode passed as " +
                                     hexPointer(static_cast<std::uintptr_t>(passed)) +
                                     (sizeof(void *) == 8 ? " in its register" : " in its stack slot");
            context.tell(done);
            ScriptedPort port(step.port);
            port.attachTo(*record);
            GuardedBuffer buffer;
            const std::int16_t result = readPinAsPassed(*record, buffer.entry(), mode, pattern);
            why = judgeStep(step, result, port.trace(), buffer.check(step.buffer));
            if (!why.empty()) {
                return Result::finding(done + "\n" + why);
            }
        }
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance::values
