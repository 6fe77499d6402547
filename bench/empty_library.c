/* The empty shared library the load benchmark compares the plug-in with: an
 * `addDevice` that hands out one static record and does nothing else. */
#include "dorvelnix.h"

static DeviceRecord record;

__attribute__((visibility("default"))) DeviceRecord *addDevice(void) { return &record; }
