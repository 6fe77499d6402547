// Fault: addDevice looks for a setting in the environment.

#include <cstdlib>

#include "broken_plugin.h"

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    static_cast<void>(std::getenv("DORVELNIX_DEBUG"));
    return dorvelnixRealAddDevice();
}
