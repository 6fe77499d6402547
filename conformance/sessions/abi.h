// The boundary as the generated phase calls it: the export's name, the
// operations' types and the slots they sit in, spelled here and laid out by
// the model's record layout, so a wrong declaration elsewhere cannot creep in.
#pragma once

#include <cstdint>
#include <cstring>

#include "conformance/model/record_layout.h"

// The boundary's calling convention, in which the caller removes the
// arguments: named on 32-bit Windows, where a compiler may be told to
// default to another, and the only one elsewhere.
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define DORVELNIX_BOUNDARY_CALL __cdecl
#else
#define DORVELNIX_BOUNDARY_CALL
#endif

// The record stays opaque: the phase reaches its slots by offset.
extern "C" {
struct DeviceRecord;
}

namespace dorvelnix::sessions {

inline constexpr char kAddDeviceSymbol[] = "addDevice";

extern "C" {
using AddDeviceFunction = DeviceRecord *(DORVELNIX_BOUNDARY_CALL *)(void);
using GetDeviceTypeFunction = const char *(DORVELNIX_BOUNDARY_CALL *)(void);
using ReadPinFunction = std::int16_t(DORVELNIX_BOUNDARY_CALL *)(DeviceRecord *record, char *buffer,
                                                                std::int16_t mode);
using BeginEntryFunction = std::int32_t(DORVELNIX_BOUNDARY_CALL *)(DeviceRecord *record);
using ReadKeyFunction = char(DORVELNIX_BOUNDARY_CALL *)(DeviceRecord *record);
using EndEntryFunction = std::int32_t(DORVELNIX_BOUNDARY_CALL *)(DeviceRecord *record);

// The host's port table: five pointer-wide slots, each a function whose
// first argument is the record's port handle.
struct PortTable {
    std::int32_t(DORVELNIX_BOUNDARY_CALL *open)(void *handle, std::int32_t selector);
    std::int32_t(DORVELNIX_BOUNDARY_CALL *close)(void *handle);
    std::int32_t(DORVELNIX_BOUNDARY_CALL *read)(void *handle, char *byte, std::int32_t count,
                                                std::int32_t timeout);
    std::int32_t(DORVELNIX_BOUNDARY_CALL *write)(void *handle, const char *bytes, std::int32_t count);
    std::int32_t(DORVELNIX_BOUNDARY_CALL *flush)(void *handle);
};
}
static_assert(sizeof(PortTable) == 5 * model::kSlotSize);

// A pointer-wide slot of a record, read or written as the bytes it is.
template <typename Value>
Value slotOf(const DeviceRecord *record, std::size_t slot) {
    static_assert(sizeof(Value) == model::kSlotSize);
    Value value;
    std::memcpy(&value, reinterpret_cast<const unsigned char *>(record) + slot * model::kSlotSize,
                sizeof value);
    return value;
}

template <typename Value>
void setSlot(DeviceRecord *record, std::size_t slot, Value value) {
    static_assert(sizeof(Value) == model::kSlotSize);
    std::memcpy(reinterpret_cast<unsigned char *>(record) + slot * model::kSlotSize, &value, sizeof value);
}

}  // namespace dorvelnix::sessions
