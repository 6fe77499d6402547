// Fault: the plug-in needs a library the loader cannot find (built into a
// folder of its own, with no run path to it).

#include "broken_plugin.h"

extern "C" int dorvelnixTestAbsent(void);

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnixTestAbsent() == 0 ? dorvelnixRealAddDevice() : nullptr;
}
