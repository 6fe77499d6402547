// What a sound plug-in does in one device operation, given what the port
// answers: the port calls in order, the result and (for readPin) the
// caller's buffer afterwards. Written from the device contract's steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/model/event.h"
#include "conformance/model/session.h"

namespace dorvelnix::model {

struct OperationTrace {
    std::vector<Event> calls;  // PortCall events; the caller fills in action, handle and table
    std::int32_t result = 0;
    std::string buffer;   // readPin: the caller's buffer and its guards afterwards
    bool raises = false;  // readPin in a long-wait mode whose port opened
};

// `timeout` is the module-wide read time-out when the operation starts.
OperationTrace predictOperation(const Action &action, std::int32_t timeout);

}  // namespace dorvelnix::model
