// Fault: the device type is "pos", not "pin".

#include "broken_plugin.h"

namespace {

const char *getDeviceType() { return "pos"; }

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    DeviceRecord *record = dorvelnixRealAddDevice();
    if (record != nullptr) {
        record->getDeviceType = getDeviceType;
    }
    return record;
}
