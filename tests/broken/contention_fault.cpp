// Faults that only show when host threads call the plug-in at the same time,
// chosen by DORVELNIX_CONTENTION_FAULT: records from a static pool claimed
// with a plain index; the six operations copied from a shared template that
// every addDevice fills and clears again; the time-out raised by storing it
// in steps (its digits one after the other at every raise, or counting up
// from 60 at the first); getDeviceType returning a copy of "pin" per thread.
// Fault 0 is the sound twin of the template: one of its own on each call's
// stack.

#include <cstdint>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kOwnTemplate = 0,
    kPoolPlainIndex = 1,
    kTemplateCleared = 2,
    kTimeoutDigits = 4,
    kTimeoutCountsUp = 5,
    kDeviceTypePerThread = 6,
};
constexpr int kFault = DORVELNIX_CONTENTION_FAULT;

// The pool's next free record, read and written back as two plain steps.
DeviceRecord pool[kPoolRecords];
volatile std::size_t poolNext = 0;

DeviceRecord *fromPool() {
    const std::size_t next = poolNext;
    poolNext = next + 1;
    return next < kPoolRecords ? recordIn(&pool[next]) : nullptr;
}

// The six operations as addDevice copies them into each record.
struct Template {
    DorvelnixGetDeviceType getDeviceType;
    DorvelnixReadPin readPin;
    DorvelnixBeginEntry beginEntryMode1;
    DorvelnixBeginEntry beginEntryMode2;
    DorvelnixReadKey readKey;
    DorvelnixEndEntry endEntry;
};
volatile Template sharedTemplate;

void fill(volatile Template &operations) {
    operations.getDeviceType = ownDeviceType;
    operations.readPin = keypad::readPin;
    operations.beginEntryMode1 = keypad::beginEntryMode1;
    operations.beginEntryMode2 = keypad::beginEntryMode2;
    operations.readKey = keypad::readKey;
    operations.endEntry = keypad::endEntry;
}

void clear(volatile Template &operations) {
    operations.getDeviceType = nullptr;
    operations.readPin = nullptr;
    operations.beginEntryMode1 = nullptr;
    operations.beginEntryMode2 = nullptr;
    operations.readKey = nullptr;
    operations.endEntry = nullptr;
}

// Fills the template, takes a record, copies the template in and clears the
// template again, leaving nothing behind.
DeviceRecord *fromTemplate(volatile Template &operations) {
    fill(operations);
    DeviceRecord *record = dorvelnixRealAddDevice();
    if (record != nullptr) {
        record->getDeviceType = operations.getDeviceType;
        record->readPin = operations.readPin;
        record->beginEntryMode1 = operations.beginEntryMode1;
        record->beginEntryMode2 = operations.beginEntryMode2;
        record->readKey = operations.readKey;
        record->endEntry = operations.endEntry;
    }
    clear(operations);
    return record;
}

// The time-out of the whole-entry reads, raised in steps.
volatile std::int32_t steppedTimeout = 60;

std::int32_t raiseInSteps(const Relay &relay, std::int32_t opened) {
    if (opened < 0 || !isLongWait(relay.mode)) {
        return opened;
    }
    if (kFault == kTimeoutDigits) {
        steppedTimeout = 9;
        steppedTimeout = steppedTimeout * 10 + 9;
        steppedTimeout = steppedTimeout * 10 + 9;
    } else {
        while (steppedTimeout < 999) {
            steppedTimeout = steppedTimeout + 1;
        }
    }
    return opened;
}

std::int32_t currentTimeout(const Relay &, std::int32_t) { return steppedTimeout; }

const char *DORVELNIX_CALL deviceTypeOfThread() {
    thread_local char copy[] = DORVELNIX_DEVICE_TYPE;
    return copy;
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    switch (kFault) {
        case kOwnTemplate: {
            volatile Template own;
            return fromTemplate(own);
        }
        case kPoolPlainIndex:
            return fromPool();
        case kTemplateCleared:
            return fromTemplate(sharedTemplate);
        case kTimeoutDigits:
        case kTimeoutCountsUp:
            rewriteOpen = raiseInSteps;
            rewriteTimeout = currentTimeout;
            return realRecordWith([](DeviceRecord &record) { record.readPin = readPinThroughRelay; });
        default:
            return realRecordWith([](DeviceRecord &record) { record.getDeviceType = deviceTypeOfThread; });
    }
}
