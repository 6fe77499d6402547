// addDevice always returns a null pointer, as it does when memory is
// exhausted.

#include "dorvelnix.h"

extern "C" __attribute__((visibility("default"))) DeviceRecord *addDevice(void) { return nullptr; }
