// Faults in the records, chosen by DORVELNIX_RECORD_FAULT: addDevice hands
// out one static record every time; every second record has another readPin
// than the first; the records come without beginEntryMode2; readPin puts
// another function into its own record's readPin slot; endEntry clears the
// host's portHandle; getDeviceType returns "pin" from a fresh buffer each
// time.

#include <cstring>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kOneRecord = 1,
    kOtherOperations = 2,
    kNullOperation = 3,
    kRewritesOwnSlot = 4,
    kClearsPortHandle = 5,
    kFreshDeviceType = 6,
};
constexpr int kFault = DORVELNIX_RECORD_FAULT;

std::int16_t readPinAgain(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return keypad::readPin(record, buffer, mode);
}

std::int16_t readPinRewriting(DeviceRecord *record, char *buffer, std::int16_t mode) {
    record->readPin = readPinAgain;
    return keypad::readPin(record, buffer, mode);
}

std::int32_t endEntry(DeviceRecord *record) {
    const std::int32_t closed = keypad::endEntry(record);
    record->portHandle = nullptr;
    return closed;
}

const char *getDeviceType() {
    static char copies[2][4];
    static int next = 0;
    char *copy = copies[next];
    next = 1 - next;
    std::memcpy(copy, "pin", 4);
    return copy;
}

DeviceRecord oneRecord;
int made = 0;

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    if (kFault == kOneRecord) {
        // Its operations written into the one record again; the host's
        // slots keep what the host wrote.
        return recordIn(&oneRecord);
    }
    DeviceRecord *record = realRecordWith([](DeviceRecord &r) {
        switch (kFault) {
            case kOtherOperations:
                if (made % 2 == 1) {
                    r.readPin = readPinAgain;
                }
                break;
            case kNullOperation:
                r.beginEntryMode2 = nullptr;
                break;
            case kRewritesOwnSlot:
                r.readPin = readPinRewriting;
                break;
            case kClearsPortHandle:
                r.endEntry = endEntry;
                break;
            case kFreshDeviceType:
                r.getDeviceType = getDeviceType;
                break;
            default:
                break;
        }
    });
    ++made;
    return record;
}
