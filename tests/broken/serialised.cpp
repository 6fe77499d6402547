// Fault: readPin takes a lock of the module for the whole entry, so two
// entries on two threads at once wait for each other while one of them
// waits in the host's read: the plug-in deadlocks against the host.

#include <mutex>

#include "broken_plugin.h"

namespace {

std::recursive_mutex entryLock;

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    const std::lock_guard<std::recursive_mutex> hold(entryLock);
    return dorvelnix::keypad::readPin(record, buffer, mode);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
