// Fault: readPin writes the entry it read to standard error.

#include <cstdio>

#include "broken_plugin.h"

namespace {

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    const std::int16_t read = dorvelnix::keypad::readPin(record, buffer, mode);
    if (read > 0) {
        std::fwrite(buffer, 1, static_cast<std::size_t>(read), stderr);
        std::fputc('\n', stderr);
    }
    return read;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
