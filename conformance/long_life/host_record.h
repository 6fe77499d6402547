// A record as a long run fills and finds it: the host's words it writes in
// (a port handle and a value in each of the host's slots, told apart by
// record and slot) and the six operations addDevice put there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorvelnix.h"

namespace dorvelnix::long_life {

// The host's words in a record: its port handle, and a value of its own in
// each of its slots, all told apart by record and slot.
inline void *handleOf(std::size_t index) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(index + 1) * 16);
}
inline void *hostWord(std::size_t index, std::size_t slot) {
    const std::uint64_t mixed = (index + 1) * 0x9e3779b97f4a7c15ULL + slot * 0x2545f4914f6cdd1dULL;
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(mixed));
}

// The host's slots of a record, in order: 0, 2 to 6, 9 to 12.
template <typename Visit>
void forEachHostSlot(DeviceRecord &record, Visit &&visit) {
    std::size_t slot = 0;
    visit(record.hostSlot0, slot++);
    for (void *&word : record.hostSlots2To6) {
        visit(word, slot++);
    }
    for (void *&word : record.hostSlots9To12) {
        visit(word, slot++);
    }
}

struct Operations {
    DorvelnixGetDeviceType getDeviceType;
    DorvelnixReadPin readPin;
    DorvelnixBeginEntry beginEntryMode1;
    DorvelnixBeginEntry beginEntryMode2;
    DorvelnixReadKey readKey;
    DorvelnixEndEntry endEntry;

    static Operations of(const DeviceRecord &record) {
        return {record.getDeviceType,   record.readPin, record.beginEntryMode1,
                record.beginEntryMode2, record.readKey, record.endEntry};
    }
    bool operator==(const Operations &other) const {
        return getDeviceType == other.getDeviceType && readPin == other.readPin &&
               beginEntryMode1 == other.beginEntryMode1 && beginEntryMode2 == other.beginEntryMode2 &&
               readKey == other.readKey && endEntry == other.endEntry;
    }
    bool anyNull() const {
        return getDeviceType == nullptr || readPin == nullptr || beginEntryMode1 == nullptr ||
               beginEntryMode2 == nullptr || readKey == nullptr || endEntry == nullptr;
    }
};

// The number in the record's layout of the host's slot `slot` of
// forEachHostSlot.
constexpr std::size_t layoutSlot(std::size_t slot) { return slot < 1 ? 0 : slot < 6 ? slot + 1 : slot + 3; }

}  // namespace dorvelnix::long_life
