// Fault: readKey sleeps a moment before it reads.

#include "broken_plugin.h"

namespace {

char readKey(DeviceRecord *record) {
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    return dorvelnix::keypad::readKey(record);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readKey = readKey; });
}
