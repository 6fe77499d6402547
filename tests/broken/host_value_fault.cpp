// Faults in the host's values at their edges, chosen by
// DORVELNIX_VALUE_FAULT, each a plug-in that passes every row but those of
// the host's values: every operation refuses a null port handle, or the
// all-ones one (as if either were no port); the handle is kept in 32 bits,
// the upper half taken from the first handle the record was used with (as
// if every handle a record is given shared it: a fault only where pointers
// are 8 bytes, and only with handles far apart); readPin
// refuses a buffer at an odd address; it peeks at the four bytes after the
// buffer, or at the one before it (a scan for the end a word at a time);
// it stores a zero after the entry when the buffer lies 5 bytes past a
// 16-byte boundary (a copy written for aligned buffers only); it decides
// the mode on the whole register or stack slot, not on its 16 bits; every
// operation refuses a record whose first host slot holds all ones (as if
// the host had marked it released).
//
// The sound twins: 0 copies the handle through an unsigned integer of
// pointer width and back; 10 takes the mode as a 32-bit integer on Linux,
// where every caller extends it to 32 bits (as clang's callees rely on),
// and as the 16 bits it is on Windows.

#include <climits>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kSoundHandleCopy = 0,
    kNullHandleRefused = 1,
    kAllOnesHandleRefused = 2,
    kHandleCutTo32Bits = 3,
    kOddBufferRefused = 4,
    kPeeksPastBuffer = 5,
    kPeeksBeforeBuffer = 6,
    kOneAlignmentZero = 7,
    kWholeModeRead = 8,
    kAllOnesHostSlotRefused = 9,
    kSoundModeAs32Bits = 10,
};

constexpr std::int16_t kCapacity = 100;
constexpr std::int16_t kOpenFailed = -1;

bool refused(const DeviceRecord *record) {
    const auto handle = reinterpret_cast<std::uintptr_t>(record->portHandle);
    const auto hostSlot = reinterpret_cast<std::uintptr_t>(record->hostSlot0);
    return (DORVELNIX_VALUE_FAULT == kNullHandleRefused && handle == 0) ||
           (DORVELNIX_VALUE_FAULT == kAllOnesHandleRefused && handle == ~std::uintptr_t{0}) ||
           (DORVELNIX_VALUE_FAULT == kAllOnesHostSlotRefused && hostSlot == ~std::uintptr_t{0});
}

// The upper half of the first handle each record was used with, with a
// mark that it was: a table of the plug-in's own data, so that nothing is
// allocated for it (records beyond its size keep their handles whole).
constexpr std::uint64_t kSeen = 1;
constexpr std::size_t kRemembered = 1024;
std::atomic<std::uintptr_t> rememberedRecord[kRemembered] = {};
std::atomic<std::uint64_t> rememberedUpperHalf[kRemembered] = {};

// The upper half `record` was first used with (and now `wide`'s, if this
// is its first use), marked; 0 when the table is full.
std::uint64_t upperHalfOf(const DeviceRecord *record, std::uint64_t wide) {
    const auto key = reinterpret_cast<std::uintptr_t>(record);
    for (std::size_t probe = 0; probe < kRemembered; ++probe) {
        const std::size_t slot = (key / alignof(DeviceRecord) + probe) % kRemembered;
        std::uintptr_t held = rememberedRecord[slot].load();
        if (held == 0 && rememberedRecord[slot].compare_exchange_strong(held, key)) {
            rememberedUpperHalf[slot].store((wide & ~std::uint64_t{0xffffffff}) | kSeen);
        } else if (held != key) {
            continue;
        }
        return rememberedUpperHalf[slot].load();
    }
    return 0;
}

// The handle as the fault passes it on.
void *passedHandle(const DeviceRecord *record) {
    const auto handle = reinterpret_cast<std::uintptr_t>(record->portHandle);
    if (DORVELNIX_VALUE_FAULT == kHandleCutTo32Bits) {
        const std::uint64_t wide = handle;
        if (const std::uint64_t upper = upperHalfOf(record, wide); upper != 0) {
            return reinterpret_cast<void *>(
                static_cast<std::uintptr_t>((upper & ~kSeen) | static_cast<std::uint32_t>(wide)));
        }
    }
    return reinterpret_cast<void *>(handle);
}

template <typename Result, typename... Args>
Result withHandle(DeviceRecord *record, Result refusal, Result (*operation)(DeviceRecord *, Args...),
                  Args... args) {
    if (refused(record)) {
        return refusal;
    }
    return onShadow(record, passedHandle(record), record->portOps, operation, args...);
}

volatile char sink = 0;

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    if (DORVELNIX_VALUE_FAULT == kOddBufferRefused && (address & 1) != 0) {
        return kOpenFailed;
    }
    const std::int16_t count = withHandle(record, kOpenFailed, keypad::readPin, buffer, mode);
    const volatile char *seen = buffer;
    if (DORVELNIX_VALUE_FAULT == kPeeksPastBuffer) {
        for (std::int16_t i = kCapacity; i < kCapacity + 4; ++i) {
            sink = static_cast<char>(sink ^ seen[i]);
        }
    } else if (DORVELNIX_VALUE_FAULT == kPeeksBeforeBuffer) {
        sink = static_cast<char>(sink ^ seen[-1]);
    } else if (DORVELNIX_VALUE_FAULT == kOneAlignmentZero && address % 16 == 5 && count >= 0 &&
               count < kCapacity) {
        buffer[count] = '\0';
    }
    return count;
}

std::int32_t beginEntryMode1(DeviceRecord *r) {
    return withHandle(r, std::int32_t{-1}, keypad::beginEntryMode1);
}
std::int32_t beginEntryMode2(DeviceRecord *r) {
    return withHandle(r, std::int32_t{-1}, keypad::beginEntryMode2);
}
char readKey(DeviceRecord *r) { return withHandle(r, '\0', keypad::readKey); }
std::int32_t endEntry(DeviceRecord *r) { return withHandle(r, std::int32_t{-1}, keypad::endEntry); }

// The mode as the whole register (or, on 32-bit Windows, the whole stack
// slot) holds it: a value outside the 16-bit range is no mode it knows.
template <typename Mode>
std::int16_t asKnownMode(Mode mode) {
    if constexpr (sizeof(Mode) > sizeof(std::int16_t)) {
        return mode >= INT16_MIN && mode <= INT16_MAX ? static_cast<std::int16_t>(mode) : std::int16_t{0};
    } else {
        return mode;
    }
}

std::int16_t DORVELNIX_CALL readPinWholeMode(DeviceRecord *record, char *buffer, std::intptr_t mode) {
    return keypad::readPin(record, buffer, asKnownMode(mode));
}

#if defined(_WIN32)
using SoundMode = std::int16_t;
#else
using SoundMode = std::int32_t;
#endif

std::int16_t DORVELNIX_CALL readPinSoundMode(DeviceRecord *record, char *buffer, SoundMode mode) {
    return keypad::readPin(record, buffer, asKnownMode(mode));
}

template <typename Function>
DorvelnixReadPin asReadPin(Function function) {
    return reinterpret_cast<DorvelnixReadPin>(reinterpret_cast<void (*)()>(function));
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    if (DORVELNIX_VALUE_FAULT == kWholeModeRead) {
        return realRecordWith([](DeviceRecord &record) { record.readPin = asReadPin(readPinWholeMode); });
    }
    if (DORVELNIX_VALUE_FAULT == kSoundModeAs32Bits) {
        return realRecordWith([](DeviceRecord &record) { record.readPin = asReadPin(readPinSoundMode); });
    }
    return realRecordWithOperations(readPin, beginEntryMode1, beginEntryMode2, readKey, endEntry);
}
