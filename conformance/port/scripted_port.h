// A port whose results are scripted and whose every call is recorded, so a
// test sees exactly what the plug-in asked of the host and in which order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dorvelnix.h"

namespace dorvelnix::conformance {

struct PortScript {
    std::int32_t openResult = 0;
    std::int32_t closeResult = 0;
    // Each read returns 1 with the next of these bytes...
    std::string keys;
    // ...and once they are used up, this result (with a junk byte stored).
    std::int32_t readResultAfterKeys = 0;
    // How long each read that answers with a key takes on the port's clock
    // (port_clock.h), in nanoseconds: a slow typist, or a slow line. A read
    // that answers 0, as one that timed out, takes its whole time-out.
    std::int64_t keyDelay = 0;
};

enum class PortCallKind { Open, Close, Read, Write, Flush };

struct PortCall {
    PortCallKind kind;
    std::int32_t argument = 0;  // open: selector; read: count
    std::int32_t timeout = 0;   // read only
    std::string bytes;          // write only: the bytes sent, `count` of them
    int table = 0;              // which of the port tables the call came through
    std::int64_t at = 0;        // when it was made, on the port's clock
};

class ScriptedPort {
public:
    // Byte a failing read leaves in the caller's buffer.
    static constexpr char kJunkByte = 'X';

    explicit ScriptedPort(PortScript script = {});

    // Two port tables with the same operations: a host may lend each record
    // a table of its own, and every call notes the table it came through.
    static constexpr int kTables = 2;

    // Puts this port into a record, as a host does after addDevice.
    void attachTo(DeviceRecord &record, int table = 0);

    const std::vector<PortCall> &calls() const { return calls_; }
    // The calls in trace notation, e.g. "open(0) write(82) flush read(1,60)x5 write(83) close".
    std::string trace() const;

    static const PortOps &ops(int table = 0);

private:
    template <int Table>
    struct TableFunctions;
    template <int Table>
    static const PortOps &tableOps();

    std::int32_t open(int table, std::int32_t selector);
    std::int32_t close(int table);
    std::int32_t read(int table, char *byte, std::int32_t count, std::int32_t timeout);
    std::int32_t write(int table, const char *bytes, std::int32_t count);
    std::int32_t flush(int table);

    PortScript script_;
    std::size_t nextKey_ = 0;
    std::vector<PortCall> calls_;
};

// Renders calls in trace notation; runs of equal calls are folded as "xN".
std::string renderTrace(const std::vector<PortCall> &calls);
// One call in trace notation: "write(1b 45 81)", "read(1,60)".
std::string renderCall(const PortCall &call);
// A trace unfolded into its calls, one each: "read(1,60)x2 close" gives
// "read(1,60)", "read(1,60)", "close".
std::vector<std::string> unfoldedTrace(const std::string &trace);

// What a script makes the port answer, for a report: "open -> 0, keys
// \"12\x0d\", then every read -> 0 (storing 0x58), close -> 0". Key bytes are
// escaped; a key delay is told after the keys ("each 5.9 s late").
std::string describeScript(const PortScript &script);

}  // namespace dorvelnix::conformance
