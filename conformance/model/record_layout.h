// The record shared by host and plug-in, as the host lays it out: eighteen
// pointer-wide slots, of which the plug-in knows eight. The rest belongs to
// the host, which the plug-in must neither read nor write.
#pragma once

#include <array>
#include <cstddef>

namespace dorvelnix::model {

inline constexpr std::size_t kSlotSize = sizeof(void *);
inline constexpr std::size_t kSlots = 18;
inline constexpr std::size_t kRecordSize = kSlots * kSlotSize;

// Slots the host writes and the plug-in reads.
inline constexpr std::size_t kPortHandleSlot = 1;
inline constexpr std::size_t kPortOpsSlot = 8;

// Slots the plug-in writes in addDevice.
inline constexpr std::size_t kGetDeviceTypeSlot = 7;
inline constexpr std::array<std::size_t, 6> kOperationSlots = {kGetDeviceTypeSlot, 13, 14, 15, 16, 17};
inline constexpr std::size_t kOperationSlotCount = kOperationSlots.size();
inline constexpr std::size_t kReadPinSlot = 13;
inline constexpr std::size_t kBeginEntryMode1Slot = 14;
inline constexpr std::size_t kBeginEntryMode2Slot = 15;
inline constexpr std::size_t kReadKeySlot = 16;
inline constexpr std::size_t kEndEntrySlot = 17;

// The host's own slots, [first, last] each: with 4-byte pointers the bytes
// 0-3, 8-27 and 36-51.
struct SlotRange {
    std::size_t first;
    std::size_t last;
};
inline constexpr std::array<SlotRange, 3> kHostSlotRanges = {{{0, 0}, {2, 6}, {9, 12}}};

constexpr std::size_t hostByteCount() {
    std::size_t slots = 0;
    for (const SlotRange range : kHostSlotRanges) {
        slots += range.last - range.first + 1;
    }
    return slots * kSlotSize;
}

static_assert(kRecordSize == 18 * sizeof(void *));
static_assert(sizeof(void *) != 4 || hostByteCount() == 4 + 20 + 16);

}  // namespace dorvelnix::model
