// Fault: a key byte misread in one kind of mode only. DORVELNIX_FAULT_MODE is
// the mode (2 or 22) or 0 for every mode that sends no start command; there,
// readPin treats DORVELNIX_FAULT_BYTE as the protocol treats
// DORVELNIX_FAULT_AS.

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

bool faultyMode(std::int16_t mode) {
    if (DORVELNIX_FAULT_MODE != 0) {
        return mode == DORVELNIX_FAULT_MODE;
    }
    return mode != 1 && mode != 2 && mode != 11 && mode != 22;
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    if (!faultyMode(mode)) {
        rewriteRead = nullptr;
        return keypad::readPin(record, buffer, mode);
    }
    rewriteRead = [](char *byte) {
        if (static_cast<unsigned char>(*byte) == DORVELNIX_FAULT_BYTE) {
            *byte = static_cast<char>(DORVELNIX_FAULT_AS);
        }
    };
    return throughRelay(record, keypad::readPin, buffer, mode);
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith(
        [](DeviceRecord &record) { record.readPin = dorvelnix::broken::readPin; });
}
