// Faults in addDevice itself, chosen by DORVELNIX_ADD_DEVICE_FAULT: it never
// returns, it crashes, or it returns no record.

#include <unistd.h>

#include <csignal>

#include "broken_plugin.h"

namespace {

enum Fault { kHangs = 1, kCrashes = 2, kReturnsNull = 3 };

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    switch (DORVELNIX_ADD_DEVICE_FAULT) {
        case kHangs:
            for (;;) {
                pause();
            }
        case kCrashes:
            std::raise(SIGSEGV);
            break;
        default:
            break;
    }
    return nullptr;
}
