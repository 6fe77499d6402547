// Many threads use the library at once, as a host with many PIN pads does:
// each thread takes records while others take theirs, and runs whole-entry
// reads in every mode and stepwise entries on its own records, each through
// its own scripted port. Every result must be right, every read's time-out
// 60 or 999, and once a long-wait call has come back, every call that starts
// afterwards, on any thread, reads with 999 only.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::int32_t kShortTimeout = 60;
constexpr std::int32_t kLongTimeout = 999;

constexpr unsigned kThreads = 8;
constexpr unsigned kRecordsPerThread = 1000;
constexpr unsigned kCallsPerRecord = 8;
// Each round runs on a fresh load, so the time-out starts at 60 again and
// is raised while other threads read.
constexpr unsigned kRounds = 3;

// A whole entry as the keypad sends it, and what readPin must make of it.
struct EntryCase {
    PortScript port;
    std::int16_t result;
    std::string stored;  // the first `result` bytes of the buffer
};

EntryCase overlongEntry() {
    EntryCase entry{{0, 0, std::string(130, '7'), 0}, 100, std::string(100, '7')};
    entry.port.keys += '\r';
    return entry;
}

const std::vector<EntryCase> &entryCases() {
    static const std::vector<EntryCase> cases = {
        {{0, 0, "1234\r", 0}, 4, "1234"},
        {{0, 0, "98\b765\x03", 0}, 3, "765"},
        {{1, -3,
          "\x02"
          "4a5\x02"
          "6b",
          0},
         3,
         "456"},
        overlongEntry(),
        {{0, 0, "12", -1}, -2, ""},
        {{0, 0, "", 2}, -2, ""},
        {{-1, 0, "12\r", 0}, -1, ""},
        {{0, 0, "\r", 0}, 0, ""},
    };
    return cases;
}

// Modes with and without a start command, the long-wait ones included.
constexpr std::int16_t kModes[] = {1, 2, 0, 3, -1, 12, 32767, -32768, 11, 22};

bool isLongWait(std::int16_t mode) { return mode == 11 || mode == 22; }

std::string startCommand(std::int16_t mode) {
    switch (mode) {
        case 1:
        case 11:
            return "\x82";
        case 2:
        case 22:
            return "\x81";
        default:
            return "";
    }
}

// Set once a long-wait readPin whose port opened has returned.
std::atomic<bool> longWaitDone{false};

PortCall call(PortCallKind kind, std::int32_t argument = 0, std::string bytes = {}) {
    return {kind, argument, 0, std::move(bytes)};
}

// The calls in trace notation with the time-outs left out; they are checked
// on their own.
std::string shape(std::vector<PortCall> calls) {
    for (PortCall &each : calls) {
        each.timeout = 0;
    }
    return renderTrace(calls);
}

// What a call makes of the port: open, and if that worked the start command
// (if any), flush, `reads` reads, the end command and close.
std::string expectedShape(bool opens, const std::string &start, std::size_t reads) {
    std::vector<PortCall> calls = {call(PortCallKind::Open)};
    if (!opens) {
        return renderTrace(calls);
    }
    if (!start.empty()) {
        calls.push_back(call(PortCallKind::Write, static_cast<std::int32_t>(start.size()), start));
    }
    calls.push_back(call(PortCallKind::Flush));
    for (std::size_t i = 0; i < reads; ++i) {
        calls.push_back(call(PortCallKind::Read, 1));
    }
    calls.push_back(call(PortCallKind::Write, 1, "\x83"));
    calls.push_back(call(PortCallKind::Close));
    return renderTrace(calls);
}

// Checks the time-outs of one call's reads: 60 or 999, never back to 60
// once 999 was seen, and only 999 when a long-wait call had returned before
// this call started.
std::string checkTimeouts(const std::vector<PortCall> &calls, bool longWaitBefore) {
    bool sawLong = false;
    for (const PortCall &each : calls) {
        if (each.kind != PortCallKind::Read) {
            continue;
        }
        if (each.timeout != kShortTimeout && each.timeout != kLongTimeout) {
            return "read time-out " + std::to_string(each.timeout);
        }
        if (each.timeout == kShortTimeout && (sawLong || longWaitBefore)) {
            return "read time-out back at 60 after 999 was in force";
        }
        sawLong = sawLong || each.timeout == kLongTimeout;
    }
    return {};
}

std::string readPinOnce(DeviceRecord &record, const EntryCase &entry, std::int16_t mode) {
    const bool longWaitBefore = longWaitDone.load(std::memory_order_acquire);
    ScriptedPort port(entry.port);
    port.attachTo(record);
    char buffer[100];
    const std::int16_t result = record.readPin(&record, buffer, mode);
    if (isLongWait(mode) && entry.port.openResult >= 0) {
        longWaitDone.store(true, std::memory_order_release);
    }

    const std::string where = "readPin mode " + std::to_string(mode) + ": ";
    if (result != entry.result) {
        return where + "result " + std::to_string(result) + ", want " + std::to_string(entry.result);
    }
    if (result > 0 && std::string(buffer, static_cast<std::size_t>(result)) != entry.stored) {
        return where + "wrong characters in the buffer";
    }
    std::size_t reads = 0;
    for (const PortCall &each : port.calls()) {
        reads += each.kind == PortCallKind::Read ? 1 : 0;
    }
    const std::size_t keyReads = entry.port.keys.size() + (entry.result == -2 ? 1 : 0);
    if (entry.port.openResult >= 0 && reads != keyReads) {
        return where + std::to_string(reads) + " reads, want " + std::to_string(keyReads);
    }
    const std::string want = expectedShape(entry.port.openResult >= 0, startCommand(mode), keyReads);
    if (shape(port.calls()) != want) {
        return where + "port calls " + shape(port.calls()) + ", want " + want;
    }
    const std::string timeouts = checkTimeouts(port.calls(), longWaitBefore);
    return timeouts.empty() ? "" : where + timeouts;
}

std::string stepwiseOnce(DeviceRecord &record, bool mode2, std::int32_t closeResult) {
    const std::string keys = mode2 ? std::string(
                                         "\x02"
                                         "a\b\x03\rb\xff",
                                         7)
                                   : std::string("5190", 4);
    ScriptedPort port({0, closeResult, keys, 0});
    port.attachTo(record);
    const std::string where = mode2 ? "stepwise mode 2: " : "stepwise mode 1: ";
    const std::int32_t begun = mode2 ? record.beginEntryMode2(&record) : record.beginEntryMode1(&record);
    if (begun != 0) {
        return where + "begin returned " + std::to_string(begun);
    }
    for (const char key : keys) {
        if (record.readKey(&record) != key) {
            return where + "readKey returned a different byte";
        }
    }
    if (record.endEntry(&record) != closeResult) {
        return where + "endEntry did not pass on the result of close";
    }
    const std::string want = expectedShape(true,
                                           mode2 ? std::string("\x1b"
                                                               "E\x81")
                                                 : std::string("\x82"),
                                           keys.size());
    if (shape(port.calls()) != want) {
        return where + "port calls " + shape(port.calls()) + ", want " + want;
    }
    for (const PortCall &each : port.calls()) {
        if (each.kind == PortCallKind::Read && each.timeout != kLongTimeout) {
            return where + "readKey read with time-out " + std::to_string(each.timeout);
        }
    }
    return {};
}

// One thread's share: takes its records one by one while the other threads
// take theirs, and runs calls on each. Returns the first fault it saw.
std::string runThread(DorvelnixAddDevice addDevice, unsigned thread, std::atomic<unsigned> &ready) {
    ready.fetch_add(1);
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    const auto &cases = entryCases();
    constexpr std::size_t kModeCount = sizeof kModes / sizeof kModes[0];
    // Threads start at different points of the mode table, so some read
    // with 60 while others raise the time-out.
    std::size_t step = thread * 3;
    for (unsigned r = 0; r < kRecordsPerThread; ++r) {
        DeviceRecord *record = addDevice();
        if (record == nullptr) {
            return "addDevice returned a null pointer";
        }
        for (unsigned c = 0; c < kCallsPerRecord; ++c, ++step) {
            std::string fault;
            if (step % 4 == 3) {
                fault = stepwiseOnce(*record, (step / 4) % 2 == 1, static_cast<std::int32_t>(step % 9) - 4);
            } else {
                fault = readPinOnce(*record, cases[step % cases.size()], kModes[(step / 2) % kModeCount]);
            }
            if (!fault.empty()) {
                return "thread " + std::to_string(thread) + ", record " + std::to_string(r) + ": " + fault;
            }
        }
    }
    return {};
}

void runRound() {
    Plugin plugin(DORVELNIX_PLUGIN_PATH);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    ASSERT_NE(addDevice, nullptr);
    longWaitDone = false;

    std::atomic<unsigned> ready{0};
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { faults[t] = runThread(addDevice, t, ready); });
    }
    for (std::thread &each : threads) {
        each.join();
    }
    for (const std::string &fault : faults) {
        EXPECT_EQ(fault, "");
    }
    EXPECT_TRUE(longWaitDone.load()) << "no long-wait call ran";
}

TEST(ConcurrencyStress, ManyThreadsManyRecordsEveryModeAndStepwiseEntries) {
    for (unsigned round = 0; round < kRounds && !HasFailure(); ++round) {
        runRound();
    }
}

}  // namespace
}  // namespace dorvelnix::conformance
