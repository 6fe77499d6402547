// Faults in port results the plug-in must ignore or take as success, chosen
// by DORVELNIX_RESULT_FAULT: beginEntryMode1 gives up when write reports 0;
// beginEntryMode2 fails when flush reports anything but 0; readPin takes a
// positive result of open as a failure.

#include "broken_plugin.h"
#include "keypad/protocol.h"

namespace dorvelnix::broken {
namespace {

enum Fault { kWriteZeroFails = 1, kFlushNonZeroFails = 2, kPositiveOpenFails = 3 };

std::int32_t beginEntryMode1(DeviceRecord *record) {
    const PortOps &ops = *record->portOps;
    if (ops.open(record->portHandle, keypad::kOpenSelector) < 0) {
        return keypad::kOpenFailed;
    }
    if (ops.write(record->portHandle, &keypad::kStartMode1, 1) == 0) {
        return keypad::kOpenFailed;
    }
    ops.flush(record->portHandle);
    return keypad::kEntryStarted;
}

std::int32_t beginEntryMode2(DeviceRecord *record) {
    const PortOps &ops = *record->portOps;
    if (ops.open(record->portHandle, keypad::kOpenSelector) < 0) {
        return keypad::kOpenFailed;
    }
    ops.write(record->portHandle, keypad::kStartStepwiseMode2, sizeof keypad::kStartStepwiseMode2);
    return ops.flush(record->portHandle) == 0 ? keypad::kEntryStarted : keypad::kOpenFailed;
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    rewriteOpen = [](const Relay &, std::int32_t result) { return result > 0 ? -1 : result; };
    return throughRelay(record, keypad::readPin, buffer, mode);
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    return realRecordWith([](DeviceRecord &record) {
        switch (DORVELNIX_RESULT_FAULT) {
            case kWriteZeroFails:
                record.beginEntryMode1 = beginEntryMode1;
                break;
            case kFlushNonZeroFails:
                record.beginEntryMode2 = beginEntryMode2;
                break;
            default:
                record.readPin = readPin;
                break;
        }
    });
}
