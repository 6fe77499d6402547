// The memory layout of DeviceRecord and PortOps is a contract with hosts
// that already exist. These checks pin it down for 4-byte and 8-byte
// pointers: slot i at byte i * sizeof(void *).
#pragma once

#include <cstddef>

#include "dorvelnix.h"

namespace dorvelnix::boundary {

// Turns slot numbers into byte offsets at compile time and stops the build when a struct no longer
// matches them. Layout multiplies a slot index by a pointer size, Native fixes that size to the
// one being built for, and the assertions compare each field with its slot. The last two
// assertions repeat most offsets as literal bytes, so an error in the formula or in a slot count
// cannot confirm itself. None of this produces run-time code.
constexpr std::size_t kRecordSlots = 18;
constexpr std::size_t kPortOpsSlots = 5;

// The pointer size is a parameter, so one slot index serves either width: slot(13), where readPin
// lies, is byte 13 * 4 = 52 or 13 * 8 = 104.
template <std::size_t PointerSize>
struct Layout {
    static constexpr std::size_t slot(std::size_t index) { return index * PointerSize; }
};

using Native = Layout<sizeof(void *)>;

// Each literal check at the end passes trivially at any pointer width but its own, so a third
// width would slip past both without this line.
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "hosts have 4-byte or 8-byte pointers");
static_assert(sizeof(void (*)()) == sizeof(void *), "function and data pointers share a slot");

// Catches what the offsets miss: a field appended after endEntry moves no other slot, yet makes
// the record larger than 18 slots.
static_assert(sizeof(DeviceRecord) == Native::slot(kRecordSlots));
static_assert(offsetof(DeviceRecord, hostSlot0) == Native::slot(0));
static_assert(offsetof(DeviceRecord, portHandle) == Native::slot(1));
static_assert(offsetof(DeviceRecord, hostSlots2To6) == Native::slot(2));
static_assert(offsetof(DeviceRecord, getDeviceType) == Native::slot(7));
static_assert(offsetof(DeviceRecord, portOps) == Native::slot(8));
static_assert(offsetof(DeviceRecord, hostSlots9To12) == Native::slot(9));
static_assert(offsetof(DeviceRecord, readPin) == Native::slot(13));
// The two begin operations have the same type, so swapping their fields would still compile in
// addDevice; only these offsets tell them apart.
static_assert(offsetof(DeviceRecord, beginEntryMode1) == Native::slot(14));
static_assert(offsetof(DeviceRecord, beginEntryMode2) == Native::slot(15));
static_assert(offsetof(DeviceRecord, readKey) == Native::slot(16));
static_assert(offsetof(DeviceRecord, endEntry) == Native::slot(17));

static_assert(sizeof(PortOps) == Native::slot(kPortOpsSlots));
static_assert(offsetof(PortOps, open) == Native::slot(0));
static_assert(offsetof(PortOps, close) == Native::slot(1));
static_assert(offsetof(PortOps, read) == Native::slot(2));
static_assert(offsetof(PortOps, write) == Native::slot(3));
static_assert(offsetof(PortOps, flush) == Native::slot(4));

// The byte offsets hosts with 4-byte pointers were built against.
static_assert(sizeof(void *) != 4 ||
              (sizeof(DeviceRecord) == 72 && offsetof(DeviceRecord, portHandle) == 4 &&
               offsetof(DeviceRecord, getDeviceType) == 28 && offsetof(DeviceRecord, portOps) == 32 &&
               offsetof(DeviceRecord, readPin) == 52 && offsetof(DeviceRecord, beginEntryMode1) == 56 &&
               offsetof(DeviceRecord, beginEntryMode2) == 60 && offsetof(DeviceRecord, readKey) == 64 &&
               offsetof(DeviceRecord, endEntry) == 68 && sizeof(PortOps) == 20 &&
               offsetof(PortOps, close) == 4 && offsetof(PortOps, read) == 8 &&
               offsetof(PortOps, write) == 12 && offsetof(PortOps, flush) == 16));

// With 8-byte pointers the same slots lie at 8 * i.
static_assert(sizeof(void *) != 8 ||
              (sizeof(DeviceRecord) == 144 && offsetof(DeviceRecord, portHandle) == 8 &&
               offsetof(DeviceRecord, getDeviceType) == 56 && offsetof(DeviceRecord, portOps) == 64 &&
               offsetof(DeviceRecord, readPin) == 104 && offsetof(DeviceRecord, beginEntryMode1) == 112 &&
               offsetof(DeviceRecord, beginEntryMode2) == 120 && offsetof(DeviceRecord, readKey) == 128 &&
               offsetof(DeviceRecord, endEntry) == 136 && sizeof(PortOps) == 40 &&
               offsetof(PortOps, close) == 8 && offsetof(PortOps, read) == 16 &&
               offsetof(PortOps, write) == 24 && offsetof(PortOps, flush) == 32));

}  // namespace dorvelnix::boundary
