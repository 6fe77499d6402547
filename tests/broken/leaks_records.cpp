// Fault: each record is a block of its own from malloc, and nothing gives
// them back when the library is unloaded.

#include <cstdlib>

#include "broken_plugin.h"

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::recordIn(std::malloc(sizeof(DeviceRecord)));
}
