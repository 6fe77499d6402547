// Not broken: the real plug-in linked another way (a named symbol version,
// the SysV hash table only), which check must pass as it passes the real one.

#include "broken_plugin.h"

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) { return dorvelnixRealAddDevice(); }
