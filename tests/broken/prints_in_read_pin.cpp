// Fault: readPin says what it is doing on standard output.

#include <cstdio>

#include "broken_plugin.h"

namespace {

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    std::printf("dorvelnix: reading an entry in mode %d\n", mode);
    return dorvelnix::keypad::readPin(record, buffer, mode);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
