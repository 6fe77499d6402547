// Fault: readKey reads with the whole-entry read's module time-out (60 until
// a long-wait entry) instead of always 999.

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

std::int32_t moduleTimeout = 60;

void noteTimeout(std::int32_t timeout) { moduleTimeout = timeout; }

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return throughRelay(record, keypad::readPin, buffer, mode);
}

char readKey(DeviceRecord *record) {
    char byte = 0;
    return record->portOps->read(record->portHandle, &byte, 1, moduleTimeout) == 1 ? byte : '\0';
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    noteReadTimeout = noteTimeout;
    return realRecordWith([](DeviceRecord &record) {
        record.readPin = readPin;
        record.readKey = readKey;
    });
}
