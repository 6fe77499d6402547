// Fault: every operation calls the port through the port table of the first
// record it was used with, whatever table the record holds now.

#include "broken_plugin.h"

namespace {

const PortOps *firstTable = nullptr;

template <typename Result, typename... Args>
Result withFirstTable(DeviceRecord *record, Result (*operation)(DeviceRecord *, Args...), Args... args) {
    if (firstTable == nullptr) {
        firstTable = record->portOps;
    }
    return dorvelnix::broken::onShadow(record, record->portHandle, firstTable, operation, args...);
}

std::int16_t readPin(DeviceRecord *r, char *buffer, std::int16_t mode) {
    return withFirstTable(r, dorvelnix::keypad::readPin, buffer, mode);
}
std::int32_t beginEntryMode1(DeviceRecord *r) {
    return withFirstTable(r, dorvelnix::keypad::beginEntryMode1);
}
std::int32_t beginEntryMode2(DeviceRecord *r) {
    return withFirstTable(r, dorvelnix::keypad::beginEntryMode2);
}
char readKey(DeviceRecord *r) { return withFirstTable(r, dorvelnix::keypad::readKey); }
std::int32_t endEntry(DeviceRecord *r) { return withFirstTable(r, dorvelnix::keypad::endEntry); }

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWithOperations(readPin, beginEntryMode1, beginEntryMode2, readKey,
                                                       endEntry);
}
