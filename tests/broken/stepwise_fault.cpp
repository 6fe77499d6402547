// Faults in the stepwise operations, chosen by DORVELNIX_STEPWISE_FAULT:
// readKey gives every ending key back as 0x0d; readKey returns what a failed
// read left in its byte; endEntry turns a negative close result into -1;
// readKey asks the port for two bytes; beginEntryMode2 opens the port with
// the selector 2.

#include "broken_plugin.h"
#include "keypad/protocol.h"

namespace dorvelnix::broken {
namespace {

enum Fault { kEndsAsEnter = 1, kJunkOfFailedRead = 2, kCloseClamped = 3, kCountTwo = 4, kSelectorTwo = 5 };

char readKey(DeviceRecord *record) {
    const PortOps &ops = *record->portOps;
    char bytes[2] = {0, 0};
    switch (DORVELNIX_STEPWISE_FAULT) {
        case kEndsAsEnter: {
            const char key = keypad::readKey(record);
            return key == keypad::kEndEtx || key == keypad::kEndB ? static_cast<char>(keypad::kEndEnter)
                                                                  : key;
        }
        case kJunkOfFailedRead:
            ops.read(record->portHandle, bytes, 1, keypad::kLongReadTimeout);
            return bytes[0];
        default:
            return ops.read(record->portHandle, bytes, 2, keypad::kLongReadTimeout) == 1 ? bytes[0]
                                                                                         : keypad::kNoKey;
    }
}

std::int32_t endEntry(DeviceRecord *record) {
    const std::int32_t closed = keypad::endEntry(record);
    return closed < 0 ? -1 : closed;
}

std::int32_t beginEntryMode2(DeviceRecord *record) {
    const PortOps &ops = *record->portOps;
    if (ops.open(record->portHandle, 2) < 0) {
        return keypad::kOpenFailed;
    }
    ops.write(record->portHandle, keypad::kStartStepwiseMode2, sizeof keypad::kStartStepwiseMode2);
    ops.flush(record->portHandle);
    return keypad::kEntryStarted;
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    return realRecordWith([](DeviceRecord &record) {
        switch (DORVELNIX_STEPWISE_FAULT) {
            case kCloseClamped:
                record.endEntry = endEntry;
                break;
            case kSelectorTwo:
                record.beginEntryMode2 = beginEntryMode2;
                break;
            default:
                record.readKey = readKey;
                break;
        }
    });
}
