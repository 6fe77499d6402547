#include "conformance/port/scripted_port.h"

#include <utility>

#include "conformance/port/port_clock.h"
#include "conformance/text/escape.h"
#include "conformance/text/hex.h"

namespace dorvelnix::conformance {
namespace {

// The handle must be the pointer attachTo stored, as the cast cannot check it.
ScriptedPort &self(void *handle) { return *static_cast<ScriptedPort *>(handle); }

}  // namespace

std::string renderCall(const PortCall &call) {
    switch (call.kind) {
        case PortCallKind::Open:
            return "open(" + std::to_string(call.argument) + ")";
        case PortCallKind::Close:
            return "close";
        case PortCallKind::Read:
            return "read(" + std::to_string(call.argument) + "," + std::to_string(call.timeout) + ")";
        case PortCallKind::Write:
            return "write(" + hexBytes(call.bytes) + ")";
        case PortCallKind::Flush:
            return "flush";
    }
    return "?";
}

ScriptedPort::ScriptedPort(PortScript script) : script_(std::move(script)) {}

// The functions of table `Table`, in the boundary's calling convention.
template <int Table>
struct ScriptedPort::TableFunctions {
    static std::int32_t DORVELNIX_CALL open(void *h, std::int32_t selector) {
        return self(h).open(Table, selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *h) { return self(h).close(Table); }
    static std::int32_t DORVELNIX_CALL read(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
        return self(h).read(Table, byte, count, timeout);
    }
    static std::int32_t DORVELNIX_CALL write(void *h, const char *bytes, std::int32_t count) {
        return self(h).write(Table, bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *h) { return self(h).flush(Table); }
};

// Each table number gets its own static table, so the two have different addresses and outlive
// every port. They hold no port state; the handle alone selects the port.
template <int Table>
const PortOps &ScriptedPort::tableOps() {
    using Functions = TableFunctions<Table>;
    static const PortOps table = {Functions::open, Functions::close, Functions::read, Functions::write,
                                  Functions::flush};
    return table;
}

// Any number other than 0 gives table 1.
const PortOps &ScriptedPort::ops(int table) { return table == 0 ? tableOps<0>() : tableOps<1>(); }

// The record keeps a bare pointer to this port, so the port must stay alive and in place while the
// plug-in may call it.
void ScriptedPort::attachTo(DeviceRecord &record, int table) {
    record.portHandle = this;
    record.portOps = &ops(table);
}

std::int32_t ScriptedPort::open(int table, std::int32_t selector) {
    calls_.push_back({PortCallKind::Open, selector, 0, {}, table, port_clock::now()});
    return script_.openResult;
}

std::int32_t ScriptedPort::close(int table) {
    calls_.push_back({PortCallKind::Close, 0, 0, {}, table, port_clock::now()});
    return script_.closeResult;
}

std::int32_t ScriptedPort::read(int table, char *byte, std::int32_t count, std::int32_t timeout) {
    calls_.push_back({PortCallKind::Read, count, timeout, {}, table, port_clock::now()});
    if (nextKey_ < script_.keys.size()) {
        port_clock::advance(script_.keyDelay);
        *byte = script_.keys[nextKey_++];
        return 1;
    }
    *byte = kJunkByte;
    if (script_.readResultAfterKeys == 0) {
        port_clock::advance(timeout * port_clock::kTimeoutUnit);
    }
    return script_.readResultAfterKeys;
}

std::int32_t ScriptedPort::write(int table, const char *bytes, std::int32_t count) {
    calls_.push_back({PortCallKind::Write, count, 0,
                      count > 0 ? std::string(bytes, static_cast<std::size_t>(count)) : "", table,
                      port_clock::now()});
    return count;
}

std::int32_t ScriptedPort::flush(int table) {
    calls_.push_back({PortCallKind::Flush, 0, 0, {}, table, port_clock::now()});
    return 0;
}

std::string ScriptedPort::trace() const { return renderTrace(calls_); }

// Calls are compared by their rendered text, so equal calls through different tables fold
// together. Three flushes and a close give "flushx3 close".
std::string renderTrace(const std::vector<PortCall> &calls) {
    std::string text;
    for (std::size_t i = 0; i < calls.size();) {
        const std::string call = renderCall(calls[i]);
        std::size_t run = 1;
        while (i + run < calls.size() && renderCall(calls[i + run]) == call) {
            ++run;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += call;
        if (run > 1) {
            text += "x" + std::to_string(run);
        }
        // Skips the whole run; `run` starts at 1, so the loop always advances.
        i += run;
    }
    return text;
}

std::vector<std::string> unfoldedTrace(const std::string &trace) {
    std::vector<std::string> calls;
    std::size_t at = 0;
    while (at < trace.size()) {
        // A call ends at the first space outside its parentheses.
        std::size_t end = at;
        int depth = 0;
        // Depth keeps the spaces between written bytes inside one call: "write(1b 45) flush"
        // splits only after the parenthesis.
        while (end < trace.size() && (trace[end] != ' ' || depth > 0)) {
            depth += trace[end] == '(' ? 1 : trace[end] == ')' ? -1 : 0;
            ++end;
        }
        std::string call = trace.substr(at, end - at);
        // A run of one call is folded as "callxN"; calls are "name(...)",
        // "flush" or "close".
        std::size_t times = 1;
        // In "read(1,60)x2" the last x is at 10 and only digits follow, so the call becomes
        // "read(1,60)" and the count 2. Without digits after an x, the text is kept whole.
        const std::size_t fold = call.rfind('x');
        const bool counted = fold != std::string::npos && fold + 1 < call.size() &&
                             call.find_first_not_of("0123456789", fold + 1) == std::string::npos;
        if (counted) {
            const std::string single = call.substr(0, fold);
            // The part before the x must itself look like a call, or the text stays unfolded with
            // a count of one.
            if (single == "flush" || single == "close" || (!single.empty() && single.back() == ')')) {
                times = static_cast<std::size_t>(std::stoul(call.substr(fold + 1)));
                call = single;
            }
        }
        calls.insert(calls.end(), times, call);
        // Steps over the separating space; after the last call this passes the end and stops the
        // loop.
        at = end + 1;
    }
    return calls;
}

std::string describeScript(const PortScript &script) {
    std::string text = "open -> " + std::to_string(script.openResult);
    if (!script.keys.empty()) {
        text += ", keys \"" + escaped(script.keys) + "\"";
        if (script.keyDelay > 0) {
            text += " each " + port_clock::secondsText(script.keyDelay) + " late";
        }
        text += " then";
    }
    text += std::string(script.keys.empty() ? ", " : " ") + "every read -> " +
            std::to_string(script.readResultAfterKeys) + " (storing 0x" + hexByte(ScriptedPort::kJunkByte) +
            "), close -> " + std::to_string(script.closeResult);
    return text;
}

}  // namespace dorvelnix::conformance
