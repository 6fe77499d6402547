// One call the plug-in made of the host's port, as the fuzz port records it
// and as the keypad model predicts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::fuzz {

struct PortCall {
    enum Kind { Open, Close, Read, Write, Flush } kind;
    std::int32_t argument = 0;  // open: selector; read, write: count
    std::int32_t timeout = 0;   // read
    std::string bytes;          // write: the bytes sent

    bool operator==(const PortCall &other) const {
        return kind == other.kind && argument == other.argument && timeout == other.timeout &&
               bytes == other.bytes;
    }
};

using PortCalls = std::vector<PortCall>;

// For a failure report: "open(0) write(82) flush read(1,60) ...".
std::string describe(const PortCalls &calls);

}  // namespace dorvelnix::fuzz
