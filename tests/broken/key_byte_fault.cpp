// Fault: readPin gives one more key byte a meaning, the one the keypad byte
// protocol gives DORVELNIX_FAULT_AS: DORVELNIX_FAULT_BYTE ends, clears or is
// skipped instead of being stored.

#include "broken_plugin.h"

namespace {

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    dorvelnix::broken::rewriteRead = [](char *byte) {
        if (static_cast<unsigned char>(*byte) == DORVELNIX_FAULT_BYTE) {
            *byte = static_cast<char>(DORVELNIX_FAULT_AS);
        }
    };
    return dorvelnix::broken::throughRelay(record, dorvelnix::keypad::readPin, buffer, mode);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
