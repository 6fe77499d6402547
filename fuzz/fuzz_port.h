// The host's port as the fuzzer plays it: every result comes off the tape,
// every call is recorded.
#pragma once

#include "dorvelnix.h"
#include "port_call.h"
#include "tape.h"

namespace dorvelnix::fuzz {

class FuzzPort {
public:
    explicit FuzzPort(Tape tape) : tape_(tape) {}

    void attachTo(DeviceRecord &record);
    const PortCalls &calls() const { return calls_; }
    std::size_t tapePosition() const { return tape_.position(); }

private:
    struct Functions;
    static const PortOps kOps;

    Tape tape_;
    PortCalls calls_;
};

}  // namespace dorvelnix::fuzz
