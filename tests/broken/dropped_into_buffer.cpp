// Fault: once the buffer is full, the next character typed overwrites its
// last position instead of being dropped.

#include "broken_plugin.h"

namespace {

constexpr std::int16_t kCapacity = 100;
char firstDropped = 0;
bool dropped = false;
std::int16_t seen = 0;

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    seen = 0;
    dropped = false;
    // Follows the entry as the real readPin counts it, to catch the first
    // character it drops.
    dorvelnix::broken::rewriteRead = [](char *byte) {
        switch (*byte) {
            case 0x02:
            case 'a':
            case 0x03:
            case 0x0d:
            case 'b':
                break;
            case 0x08:
                seen = 0;
                dropped = false;
                break;
            default:
                if (seen < kCapacity) {
                    ++seen;
                } else if (!dropped) {
                    dropped = true;
                    firstDropped = *byte;
                }
        }
    };
    const std::int16_t count =
        dorvelnix::broken::throughRelay(record, dorvelnix::keypad::readPin, buffer, mode);
    if (count == kCapacity && dropped) {
        buffer[kCapacity - 1] = firstDropped;
    }
    return count;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
