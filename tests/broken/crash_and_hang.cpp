// Faults that would take a host down: readKey crashes when it reads the byte
// 0xff, and endEntry never returns when close reports 7.

#include "broken_plugin.h"

namespace {

char readKey(DeviceRecord *record) {
    const char key = dorvelnix::keypad::readKey(record);
    if (key == '\xff') {
        dorvelnix::broken::crash();
    }
    return key;
}

std::int32_t endEntry(DeviceRecord *record) {
    const std::int32_t closed = dorvelnix::keypad::endEntry(record);
    if (closed == 7) {
        dorvelnix::broken::hang();
    }
    return closed;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) {
        record.readKey = readKey;
        record.endEntry = endEntry;
    });
}
