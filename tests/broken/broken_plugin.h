// What every broken plug-in is built from: the real plug-in's operations and
// its export under another name, plus a relay that runs a real operation with
// the record's port swapped for one whose calls a fault may change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "dorvelnix.h"
#include "keypad/operations.h"

extern "C" DeviceRecord *dorvelnixRealAddDevice(void);

// On Windows a module definition file chooses the exports instead.
#if defined(_WIN32)
#define DORVELNIX_BROKEN_EXPORT extern "C"
#else
#define DORVELNIX_BROKEN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace dorvelnix::broken {
namespace {

// The host's port of one operation, and what a fault may want to know
// about the operation.
struct Relay {
    void *handle;
    const PortOps *ops;
    const DeviceRecord *record = nullptr;
    std::int16_t mode = 0;  // readPin's
};

// Hooks a fault may set: rewrite the bytes written, note a read's time-out,
// rewrite a byte read, change the time-out a read passes on, change the
// result of open as the operation sees it.
void (*rewriteWrite)(char *bytes, std::int32_t count) = nullptr;
void (*noteReadTimeout)(std::int32_t timeout) = nullptr;
void (*rewriteRead)(char *byte) = nullptr;
std::int32_t (*rewriteTimeout)(const Relay &relay, std::int32_t timeout) = nullptr;
std::int32_t (*rewriteOpen)(const Relay &relay, std::int32_t result) = nullptr;

Relay &relayOf(void *handle) { return *static_cast<Relay *>(handle); }

constexpr std::int32_t kLongestWrite = 16;

// The records a plug-in with a pool of fixed size hands out in one load:
// more than any host of these tests takes (check's contention rows take
// about 1030; its observing child's crowd may take more, and needs none), so that a sound plug-in with a pool
// is never short.
constexpr std::size_t kPoolRecords = 4096;

// The relay's port functions, in the boundary's calling convention.
struct RelayPort {
    static std::int32_t DORVELNIX_CALL open(void *h, std::int32_t selector) {
        const std::int32_t result = relayOf(h).ops->open(relayOf(h).handle, selector);
        return rewriteOpen != nullptr ? rewriteOpen(relayOf(h), result) : result;
    }
    static std::int32_t DORVELNIX_CALL close(void *h) { return relayOf(h).ops->close(relayOf(h).handle); }
    static std::int32_t DORVELNIX_CALL read(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
        if (noteReadTimeout != nullptr) {
            noteReadTimeout(timeout);
        }
        if (rewriteTimeout != nullptr) {
            timeout = rewriteTimeout(relayOf(h), timeout);
        }
        const std::int32_t got = relayOf(h).ops->read(relayOf(h).handle, byte, count, timeout);
        if (rewriteRead != nullptr && got == 1) {
            rewriteRead(byte);
        }
        return got;
    }
    static std::int32_t DORVELNIX_CALL write(void *h, const char *bytes, std::int32_t count) {
        char copy[kLongestWrite];
        if (rewriteWrite == nullptr || count < 0 || count > kLongestWrite) {
            return relayOf(h).ops->write(relayOf(h).handle, bytes, count);
        }
        for (std::int32_t i = 0; i < count; ++i) {
            copy[i] = bytes[i];
        }
        rewriteWrite(copy, count);
        return relayOf(h).ops->write(relayOf(h).handle, copy, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *h) { return relayOf(h).ops->flush(relayOf(h).handle); }
};

const PortOps kRelayOps = {RelayPort::open, RelayPort::close, RelayPort::read, RelayPort::write,
                           RelayPort::flush};

// A real fault, as a plug-in's bug makes one: a write through a null
// pointer (SIGSEGV; on Windows an access violation).
inline void crash() {
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

// Never returns.
[[noreturn]] inline void hang() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Runs a real operation on a copy of the record whose port is `handle` and
// `ops`: the host's record itself is never written, so the host's slots hold
// its values even while the operation runs (a host may look at them from
// inside a port call).
template <typename Result, typename... Args>
Result onShadow(const DeviceRecord *record, void *handle, const PortOps *ops,
                Result (*operation)(DeviceRecord *, Args...), Args... args) {
    DeviceRecord shadow = *record;
    shadow.portHandle = handle;
    shadow.portOps = ops;
    return operation(&shadow, args...);
}

// Runs a real operation through the relay.
template <typename Result, typename... Args>
Result throughRelay(DeviceRecord *record, Result (*operation)(DeviceRecord *, Args...), Args... args) {
    Relay relay{record->portHandle, record->portOps, record};
    return onShadow(record, &relay, &kRelayOps, operation, args...);
}

inline std::int16_t readPinThroughRelay(DeviceRecord *record, char *buffer, std::int16_t mode) {
    Relay relay{record->portHandle, record->portOps, record, mode};
    return onShadow(record, &relay, &kRelayOps, keypad::readPin, buffer, mode);
}

inline bool isLongWait(std::int16_t mode) { return mode == 11 || mode == 22; }

// The real plug-in's record with the operations a fault replaces: what a
// broken plug-in's addDevice returns.
template <typename Replace>
DeviceRecord *realRecordWith(Replace replace) {
    DeviceRecord *record = dorvelnixRealAddDevice();
    if (record != nullptr) {
        replace(*record);
    }
    return record;
}

// The real record with the five device operations replaced, its device
// type kept.
inline DeviceRecord *realRecordWithOperations(DorvelnixReadPin readPin, DorvelnixBeginEntry beginEntryMode1,
                                              DorvelnixBeginEntry beginEntryMode2, DorvelnixReadKey readKey,
                                              DorvelnixEndEntry endEntry) {
    return realRecordWith([&](DeviceRecord &record) {
        record.readPin = readPin;
        record.beginEntryMode1 = beginEntryMode1;
        record.beginEntryMode2 = beginEntryMode2;
        record.readKey = readKey;
        record.endEntry = endEntry;
    });
}

inline const char *DORVELNIX_CALL ownDeviceType() {
    static constexpr char kDeviceType[] = DORVELNIX_DEVICE_TYPE;
    return kDeviceType;
}

// A record in memory of the plug-in's own choosing: the real plug-in's five
// device operations and the device type written into `memory`, nothing
// else, and nothing allocated for it. Null when `memory` is.
inline DeviceRecord *recordIn(void *memory) {
    if (memory == nullptr) {
        return nullptr;
    }
    auto *record = static_cast<DeviceRecord *>(memory);
    record->getDeviceType = ownDeviceType;
    record->readPin = keypad::readPin;
    record->beginEntryMode1 = keypad::beginEntryMode1;
    record->beginEntryMode2 = keypad::beginEntryMode2;
    record->readKey = keypad::readKey;
    record->endEntry = keypad::endEntry;
    return record;
}

// Blocks the plug-in gives back with `release` when it is unloaded (as a
// static object's destructor); beyond kMost, none are taken.
template <void (*release)(void *)>
class HeldUntilUnload {
public:
    static constexpr std::size_t kMost = kPoolRecords;

    constexpr HeldUntilUnload() = default;
    HeldUntilUnload(const HeldUntilUnload &) = delete;
    HeldUntilUnload &operator=(const HeldUntilUnload &) = delete;
    ~HeldUntilUnload() {
        for (std::size_t i = 0; i < count_.load() && i < kMost; ++i) {
            release(blocks_[i]);
        }
    }

    // False when full: the caller must not take the block.
    bool hold(void *block) {
        const std::size_t slot = count_.fetch_add(1);
        if (slot >= kMost) {
            return false;
        }
        blocks_[slot] = block;
        return true;
    }

private:
    void *blocks_[kMost] = {};
    std::atomic<std::size_t> count_{0};
};

}  // namespace
}  // namespace dorvelnix::broken
