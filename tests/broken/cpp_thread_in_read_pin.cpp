// Fault: readPin reads the entry on a std::thread of its own and waits for
// it. The thread is started by the C++ runtime on the plug-in's behalf.

#include "broken_plugin.h"

namespace {

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    std::int16_t read = 0;
    std::thread reader([&] { read = dorvelnix::keypad::readPin(record, buffer, mode); });
    reader.join();
    return read;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
