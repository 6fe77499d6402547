// Faults in the caller's buffer, chosen by DORVELNIX_BUFFER_FAULT: readPin
// ends a short entry with a terminating zero; it writes a zero just past the
// buffer after a full one; after a clear it zeroes what lies beyond the
// entry.

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault { kTerminatingZero = 1, kPastTheEnd = 2, kZeroesAfterClear = 3 };
constexpr std::int16_t kCapacity = 100;

bool cleared = false;

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    cleared = false;
    rewriteRead = [](char *byte) { cleared = cleared || *byte == 0x08; };
    const std::int16_t count = throughRelay(record, keypad::readPin, buffer, mode);
    switch (DORVELNIX_BUFFER_FAULT) {
        case kTerminatingZero:
            if (count >= 0 && count < kCapacity) {
                buffer[count] = '\0';
            }
            break;
        case kPastTheEnd:
            if (count == kCapacity) {
                buffer[kCapacity] = '\0';
            }
            break;
        default:
            if (count >= 0 && cleared) {
                for (std::int16_t i = count; i < kCapacity; ++i) {
                    buffer[i] = '\0';
                }
            }
            break;
    }
    return count;
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith(
        [](DeviceRecord &record) { record.readPin = dorvelnix::broken::readPin; });
}
