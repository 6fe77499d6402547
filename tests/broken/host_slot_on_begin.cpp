// Fault: beginEntryMode1 notes the entry in a slot that belongs to the host.

#include "broken_plugin.h"

namespace {

std::int32_t beginEntryMode1(DeviceRecord *record) {
    record->hostSlots2To6[1] = record;
    return dorvelnix::keypad::beginEntryMode1(record);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith(
        [](DeviceRecord &record) { record.beginEntryMode1 = beginEntryMode1; });
}
