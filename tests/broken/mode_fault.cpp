// Faults in telling modes apart, chosen by DORVELNIX_MODE_FAULT: modes 3 to 9
// act as mode 1 (the mode decided on a range), or every mode with bit 0x4000
// set acts as mode 2 (decided on a bit).

#include "broken_plugin.h"

namespace {

enum Fault { kRange = 1, kBit = 2 };

std::int16_t modeAsTaken(std::int16_t mode) {
    if (DORVELNIX_MODE_FAULT == kRange && mode >= 3 && mode <= 9) {
        return 1;
    }
    if (DORVELNIX_MODE_FAULT == kBit && (mode & 0x4000) != 0) {
        return 2;
    }
    return mode;
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return dorvelnix::keypad::readPin(record, buffer, modeAsTaken(mode));
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
