// What a host sees a plug-in do, one event at a time: the model lists the
// events a sound plug-in causes, the generated phase records those a real
// one causes, and the verdict compares the two lists in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/model/port_call.h"

namespace dorvelnix::model {

enum class EventKind : std::uint8_t {
    PortCall,     // the plug-in called the host's port
    Returned,     // a device operation returned
    DeviceType,   // getDeviceType returned
    RecordAdded,  // addDevice returned
    Records,      // the host looked at every record it holds, after an action
    Unloaded,     // the host closed the library (on a Reload, and when the session is over)
};

// What is wrong with a record addDevice gave, if anything.
enum class RecordProblem : std::int32_t {
    None = 0,
    Null,             // no record
    Overlaps,         // shares bytes with a record the host already holds
    NullOperation,    // an operation slot holds a null pointer
    OtherOperations,  // its operations differ from the first record's
};

// After `Unloaded`: whether the loader still holds the library.
enum class Residence : std::int32_t { Gone = 0, StillLoaded = 1, CannotReload = 2 };

// A record as the host finds it: the handle and the table in its port slots
// (-1 when the slot holds none of those the host lends), its own bytes, and
// whether its operation slots still hold what addDevice put there.
struct RecordState {
    int record = 0;
    int handle = 0;
    int table = 0;
    std::string hostBytes;
    bool operationsKept = true;
};

inline constexpr int kNoAction = -1;  // a port call made outside every operation
inline constexpr int kUnknown = -1;   // a handle or table the host did not lend

struct Event {
    EventKind kind = EventKind::PortCall;
    int action = 0;  // the action's number (see numberActions)

    // PortCall
    PortCallKind call = PortCallKind::Open;
    int handle = 0;
    int table = 0;
    std::int32_t argument = 0;   // open: the selector; read and write: the count
    std::int32_t timeout = 0;    // read
    bool eitherTimeout = false;  // wanted reads only: the short and the long time-out are both sound

    // write: the bytes sent; Returned from readPin: the buffer with its
    // guards; DeviceType: the text up to its terminating zero
    std::string bytes;

    // Returned: the result (readKey's as 0 to 255); DeviceType: which of
    // the distinct pointers returned since the library was loaded (0: the
    // first); RecordAdded: a RecordProblem; Unloaded: a Residence
    std::int32_t value = 0;

    std::vector<RecordState> records;  // Records
};

}  // namespace dorvelnix::model
