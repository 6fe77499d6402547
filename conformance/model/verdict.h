// The verdict: one event the plug-in caused against the one the model
// wanted, compared field by field. Each comparison has a name, so a report
// says which one failed and a test can tell that each is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "conformance/model/event.h"

namespace dorvelnix::model {

enum class Comparison : std::uint8_t {
    CallOrder,          // which port call comes next, or the operation's return
    Handle,             // the port handle a call passed
    Table,              // the port table a call went through
    OpenSelector,       // open's argument
    ReadCount,          // read's count
    ReadTimeout,        // read's time-out
    WriteBytes,         // write's count and bytes
    Result,             // a device operation's result
    Buffer,             // the caller's 100 bytes after readPin
    Guards,             // the bytes on either side of the caller's buffer
    HostBytes,          // the host's own bytes of every record
    PortSlots,          // portHandle and portOps of every record
    DeviceTypeText,     // getDeviceType's string
    DeviceTypePointer,  // getDeviceType's pointer, the same every time
    RecordGiven,        // addDevice gives a record of its own
    OperationSlots,     // the record's operations
    Unloaded,           // closing the library unloads it
    Hang,               // the plug-in stopped: no port call and no return within the hang limit
};

inline constexpr int kComparisons = static_cast<int>(Comparison::Hang) + 1;

const char *comparisonName(Comparison comparison);

struct Difference {
    Comparison comparison;
    std::string detail;  // e.g. "time-out 60, want 999"
};

// Nothing when `got` is what `wanted` allows.
std::optional<Difference> compareEvents(const Event &wanted, const Event &got);

}  // namespace dorvelnix::model
