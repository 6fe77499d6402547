// Faults in the read time-out, chosen by DORVELNIX_TIMEOUT_FAULT: the plug-in
// keeps the time-out per record or per thread instead of once for the
// module; endEntry or getDeviceType sets it back to 60; a long-wait readPin
// raises it although open failed; a begin operation raises it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kPerRecord = 1,
    kPerThread = 2,
    kEndEntryResets = 3,
    kDeviceTypeResets = 4,
    kFailedOpenRaises = 5,
    kBeginRaises = 6,
};
constexpr int kFault = DORVELNIX_TIMEOUT_FAULT;

// Where the fault keeps whether the time-out was raised: a few records or
// threads are all a session uses. Each place is claimed with a
// compare-and-swap, as the plug-in takes no lock.
constexpr int kPlaces = 64;
std::atomic<std::uintptr_t> raisedPlaces[kPlaces];
std::atomic<bool> raisedForModule{false};

// The record, or the thread, whose time-out it is; never 0.
std::uintptr_t placeOf(const DeviceRecord *record) {
    if (kFault == kPerThread) {
        return std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1u;
    }
    return reinterpret_cast<std::uintptr_t>(record);
}

bool raised(const DeviceRecord *record) {
    if (kFault != kPerRecord && kFault != kPerThread) {
        return raisedForModule.load();
    }
    const std::uintptr_t place = placeOf(record);
    for (const std::atomic<std::uintptr_t> &raisedPlace : raisedPlaces) {
        if (raisedPlace.load() == place) {
            return true;
        }
    }
    return false;
}

void raise(const DeviceRecord *record) {
    if (kFault != kPerRecord && kFault != kPerThread) {
        raisedForModule.store(true);
        return;
    }
    if (raised(record)) {
        return;
    }
    for (std::atomic<std::uintptr_t> &raisedPlace : raisedPlaces) {
        std::uintptr_t empty = 0;
        if (raisedPlace.compare_exchange_strong(empty, placeOf(record))) {
            return;
        }
    }
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    if (kFault == kFailedOpenRaises && isLongWait(mode)) {
        raise(record);
    }
    rewriteOpen = [](const Relay &relay, std::int32_t result) {
        if (result >= 0 && isLongWait(relay.mode)) {
            raise(relay.record);
        }
        return result;
    };
    rewriteTimeout = [](const Relay &relay, std::int32_t) { return raised(relay.record) ? 999 : 60; };
    return readPinThroughRelay(record, buffer, mode);
}

std::int32_t beginEntryMode1(DeviceRecord *record) {
    raise(record);
    return keypad::beginEntryMode1(record);
}

std::int32_t beginEntryMode2(DeviceRecord *record) {
    raise(record);
    return keypad::beginEntryMode2(record);
}

std::int32_t endEntry(DeviceRecord *record) {
    raisedForModule.store(false);
    return keypad::endEntry(record);
}

const char *(*realDeviceType)() = nullptr;

const char *getDeviceType() {
    raisedForModule.store(false);
    return realDeviceType();
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    return realRecordWith([](DeviceRecord &record) {
        record.readPin = readPin;
        if (kFault == kBeginRaises) {
            record.beginEntryMode1 = beginEntryMode1;
            record.beginEntryMode2 = beginEntryMode2;
        }
        if (kFault == kEndEntryResets) {
            record.endEntry = endEntry;
        }
        if (kFault == kDeviceTypeResets) {
            realDeviceType = record.getDeviceType;
            record.getDeviceType = getDeviceType;
        }
    });
}
