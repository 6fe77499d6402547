/*
 * Records each port call before drawing its result from the tape, so the call list and the tape
 * position advance together. The operations are static functions, since the table holds plain
 * function pointers; the handle that attachTo stores leads them back to their FuzzPort. A separate
 * part turns recorded or predicted calls into one line of text for failure reports.
 */
#include "fuzz_port.h"

#include <cstdio>

namespace dorvelnix::fuzz {
// The port's functions, in the boundary's calling convention.
struct FuzzPort::Functions {
    static FuzzPort &port(void *handle) { return *static_cast<FuzzPort *>(handle); }
    static std::int32_t DORVELNIX_CALL open(void *handle, std::int32_t selector) {
        port(handle).calls_.push_back({PortCall::Open, selector, 0, {}});
        return port(handle).tape_.result();
    }
    static std::int32_t DORVELNIX_CALL close(void *handle) {
        port(handle).calls_.push_back({PortCall::Close, 0, 0, {}});
        return port(handle).tape_.result();
    }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *byte, std::int32_t count,
                                            std::int32_t timeout) {
        port(handle).calls_.push_back({PortCall::Read, count, timeout, {}});
        const Tape::ReadOutcome outcome = port(handle).tape_.read();
        *byte = outcome.byte;
        return outcome.result;
    }
    static std::int32_t DORVELNIX_CALL write(void *handle, const char *bytes, std::int32_t count) {
        // A zero or negative count never touches the pointer: cast to size_t, -1 would become a
        // huge length. The count is still recorded as given, so it takes part in the comparison.
        port(handle).calls_.push_back({PortCall::Write, count, 0,
                                       count > 0 ? std::string(bytes, static_cast<std::size_t>(count)) : ""});
        return port(handle).tape_.result();
    }
    static std::int32_t DORVELNIX_CALL flush(void *handle) {
        port(handle).calls_.push_back({PortCall::Flush, 0, 0, {}});
        return port(handle).tape_.result();
    }
};

const PortOps FuzzPort::kOps = {Functions::open, Functions::close, Functions::read, Functions::write,
                                Functions::flush};

// The record keeps a raw pointer to this object, so the port must stay alive and in place while
// calls can arrive through the record.
void FuzzPort::attachTo(DeviceRecord &record) {
    record.portHandle = this;
    record.portOps = &kOps;
}

namespace {

std::string describeOne(const PortCall &call) {
    switch (call.kind) {
        case PortCall::Open:
            return "open(" + std::to_string(call.argument) + ")";
        case PortCall::Close:
            return "close";
        case PortCall::Read:
            return "read(" + std::to_string(call.argument) + "," + std::to_string(call.timeout) + ")";
        case PortCall::Write: {
            std::string text = "write(" + std::to_string(call.argument) + ":";
            for (const char byte : call.bytes) {
                // Exactly fits a space, two hex digits and the terminator. Without the unsigned
                // char cast, 0x82 in a signed char would print as ffffff82 and be cut short.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x",
                              static_cast<unsigned>(static_cast<unsigned char>(byte)));
                text += hex;
            }
            return text + ")";
        }
        case PortCall::Flush:
            return "flush";
    }
    return "?";
}

}  // namespace

// Runs of equal calls are folded as "xN".
std::string describe(const PortCalls &calls) {
    std::string text;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t run = 1;
        // Only adjacent equal calls fold: three reads in a row give "read(1,60)x3".
        while (i + run < calls.size() && calls[i + run] == calls[i]) {
            ++run;
        }
        text +=
            (text.empty() ? "" : " ") + describeOne(calls[i]) + (run > 1 ? "x" + std::to_string(run) : "");
        i += run;
    }
    return text;
}

}  // namespace dorvelnix::fuzz
