// Fault: the device type is "pos", not "pin".

#include "broken_plugin.h"

namespace {

const char *getDeviceType() { return "pos"; }

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith(
        [](DeviceRecord &record) { record.getDeviceType = getDeviceType; });
}
