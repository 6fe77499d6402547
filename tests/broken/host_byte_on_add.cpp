// Fault: addDevice clears the first slot of the record, which is the host's.

#include "broken_plugin.h"

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.hostSlot0 = nullptr; });
}
