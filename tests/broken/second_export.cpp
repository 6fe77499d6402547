// Fault: the library exports a second symbol beside addDevice.

#include "broken_plugin.h"

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) { return dorvelnixRealAddDevice(); }

DORVELNIX_BROKEN_EXPORT const char *dorvelnixVersion(void) { return "1.0"; }
