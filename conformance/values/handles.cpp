// Port handles across the pointer range. The handle is the host's opaque
// value: null, all ones, a small integer, an odd value or one above 4 GiB
// must each reach every port call as it stands in the record, and no
// operation may refuse one.
#include <cstdint>
#include <string>
#include <vector>

#include "conformance/port/scripted_port.h"
#include "conformance/scenarios/guarded_buffer.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/hex.h"
#include "conformance/values/values.h"

namespace dorvelnix::conformance::values {
namespace {

using namespace steps;

// Handles a host may use: the edges of the pointer range, small integers
// (an index, a descriptor), odd values, and, where pointers are 8 bytes,
// values whose upper half is not zero.
constexpr std::uint64_t kHandles[] = {
    0,
    ~std::uint64_t{0},
    1,
    2,
    3,
    7,
    0xff,
    0x1001,
    0x7fffffff,
    0x80000000,
    0xfffffffe,
    0xffffffff,
    0x100000000,
    0x100000001,
    0x123456789abcdef1,
    0x7fffffffffffffff,
    0x8000000000000000,
    0xffffffff00000000,
    0xfffffffe7ffffffd,
};

// The port of the handle now used: the calls go to `port`, whatever handle
// they come with, and the first that comes with another handle is told.
struct HandleWatch {
    ScriptedPort *port;
    std::uintptr_t handle;
    std::string wrong;
};

// Scenarios run one at a time, on the host's one thread.
HandleWatch *watching = nullptr;

void *seen(const char *call, void *handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value != watching->handle && watching->wrong.empty()) {
        watching->wrong = std::string("the port's ") + call + " was called with the handle " +
                          hexPointer(value) + ", want " + hexPointer(watching->handle);
    }
    return watching->port;
}

struct WatchedPort {
    static std::int32_t DORVELNIX_CALL open(void *h, std::int32_t selector) {
        return ScriptedPort::ops().open(seen("open", h), selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *h) { return ScriptedPort::ops().close(seen("close", h)); }
    static std::int32_t DORVELNIX_CALL read(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
        return ScriptedPort::ops().read(seen("read", h), byte, count, timeout);
    }
    static std::int32_t DORVELNIX_CALL write(void *h, const char *bytes, std::int32_t count) {
        return ScriptedPort::ops().write(seen("write", h), bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *h) { return ScriptedPort::ops().flush(seen("flush", h)); }
};

const PortOps kWatchedPort = {WatchedPort::open, WatchedPort::close, WatchedPort::read, WatchedPort::write,
                              WatchedPort::flush};

// Every kind of call, the time-out left at 60.
std::vector<Step> everyOperation() {
    return {
        readPin(1, keys("12\r"), 2, "12", entry("82", 3)),
        readPin(4, keys("3b"), 1, "3", entry(nullptr, 2)),
        readPin(2, {-1, 0, "", 0}, -1, "", "open(0)"),
        readPin(1, {0, 0, "5", -1}, -2, "5", entry("82", 2)),
        stepwise(Operation::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush"),
        stepwise(Operation::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush"),
        stepwise(Operation::BeginEntryMode1, {-3, 0, "", 0}, -1, "open(0)"),
        stepwise(Operation::ReadKey, keys("7"), '7', "read(1,999)"),
        stepwise(Operation::ReadKey, keys(""), 0, "read(1,999)"),
        stepwise(Operation::EndEntry, {0, 5, "", 0}, 5, "write(83) close"),
    };
}

}  // namespace

Result anyPortHandle(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    const std::vector<Step> steps = everyOperation();
    for (const std::uint64_t wide : kHandles) {
        const auto handle = static_cast<std::uintptr_t>(wide);
        if (handle != wide) {
            continue;  // wider than this platform's pointers
        }
        for (const Step &step : steps) {
            const std::string done = "on record 1, from the host's thread, portHandle " + hexPointer(handle) +
                                     ": " + describeStep(step);
            context.tell(done);
            ScriptedPort port(step.port);
            HandleWatch watch{&port, handle, {}};
            watching = &watch;
            record->portHandle = reinterpret_cast<void *>(handle);
            record->portOps = &kWatchedPort;
            GuardedBuffer buffer;
            const std::int32_t result = callStep(*record, step, buffer.entry());
            watching = nullptr;
            why = judgeStep(step, result, port.trace(),
                            step.operation == Operation::ReadPin ? buffer.check(step.buffer) : std::string());
            if (!watch.wrong.empty()) {
                why = watch.wrong + (why.empty() ? "" : "\n" + why);
            }
            if (!why.empty()) {
                return Result::finding(done + "\n" + why);
            }
        }
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance::values
