// Faults in addDevice itself, chosen by DORVELNIX_ADD_DEVICE_FAULT: it never
// returns, it crashes, or it returns no record.

#include "broken_plugin.h"

namespace {

enum Fault { kHangs = 1, kCrashes = 2, kReturnsNull = 3 };

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    switch (DORVELNIX_ADD_DEVICE_FAULT) {
        case kHangs:
            dorvelnix::broken::hang();
        case kCrashes:
            dorvelnix::broken::crash();
            break;
        default:
            break;
    }
    return nullptr;
}
