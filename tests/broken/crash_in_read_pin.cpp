// readPin starts an entry, takes one key, and then faults on a null pointer:
// the host must report the crash, name readPin, and restore its terminal.

#include "broken_plugin.h"
#include "keypad/protocol.h"

namespace {

constexpr std::int32_t kOneByte = 1;

std::int16_t readPin(DeviceRecord *record, char *, std::int16_t) {
    const PortOps &port = *record->portOps;
    if (port.open(record->portHandle, dorvelnix::keypad::kOpenSelector) < 0) {
        return dorvelnix::keypad::kOpenFailed;
    }
    port.write(record->portHandle, &dorvelnix::keypad::kStartMode1, kOneByte);
    port.flush(record->portHandle);
    char key = 0;
    port.read(record->portHandle, &key, kOneByte, dorvelnix::keypad::kShortReadTimeout);
    dorvelnix::broken::crash();
    return key;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
