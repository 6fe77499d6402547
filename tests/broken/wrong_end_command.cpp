// Fault: the end command goes out as 0x84 instead of 0x83.

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

// Works in place on every byte of the write, so 0x83 is swapped wherever it stands, while the
// start commands 0x81 and 0x82 pass unchanged.
void wrongEnd(char *bytes, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (bytes[i] == '\x83') {
            bytes[i] = '\x84';
        }
    }
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return throughRelay(record, keypad::readPin, buffer, mode);
}

std::int32_t endEntry(DeviceRecord *record) { return throughRelay(record, keypad::endEntry); }

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    // Set before the record is handed out, so the first write of either replaced operation is
    // already rewritten.
    rewriteWrite = wrongEnd;
    return realRecordWith([](DeviceRecord &record) {
        record.readPin = readPin;
        record.endEntry = endEntry;
    });
}
