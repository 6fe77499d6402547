// Fault: readPin decides the mode on its low byte only, so 257 acts as 1
// and 267 as 11.

#include "broken_plugin.h"

namespace {

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return dorvelnix::keypad::readPin(record, buffer, static_cast<std::int16_t>(mode & 0xff));
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
