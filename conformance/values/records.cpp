// The record as hosts complete it: the host's own bytes in any pattern, and
// records completed, and used, in another order than addDevice gave them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conformance/model/record_layout.h"
#include "conformance/port/scripted_port.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/hex.h"
#include "conformance/values/values.h"

namespace dorvelnix::conformance::values {
namespace {

using namespace steps;

// A pattern of the host's bytes: byte i of them.
struct Pattern {
    const char *name;
    unsigned char (*byte)(std::size_t i);
};

// The function gets an index into the list of host bytes, not an offset in the record. Constant
// patterns cannot show two host bytes swapped; the counting ones can, as neighbours differ, though
// they repeat after 256 bytes.
const Pattern kPatterns[] = {
    {"zeros", [](std::size_t) -> unsigned char { return 0x00; }},
    {"all ones", [](std::size_t) -> unsigned char { return 0xff; }},
    {"0x55", [](std::size_t) -> unsigned char { return 0x55; }},
    {"0xaa", [](std::size_t) -> unsigned char { return 0xaa; }},
    {"0x80", [](std::size_t) -> unsigned char { return 0x80; }},
    {"counting from 0", [](std::size_t i) -> unsigned char { return static_cast<unsigned char>(i); }},
    {"counting down from 0xff",
     [](std::size_t i) -> unsigned char { return static_cast<unsigned char>(0xff - i); }},
};

// Every byte offset of the record that belongs to the host alone.
std::vector<std::size_t> hostBytes() {
    std::vector<std::size_t> offsets;
    // Both ends of a range count, so the loop runs up to the start of the slot after last: with
    // 8-byte slots, slots 2 to 3 would give offsets 16 to 31.
    for (const model::SlotRange range : model::kHostSlotRanges) {
        for (std::size_t at = range.first * model::kSlotSize; at < (range.last + 1) * model::kSlotSize;
             ++at) {
            offsets.push_back(at);
        }
    }
    return offsets;
}

// Byte i of the pattern goes to offsets[i], so patternDifference needs the same list in the same
// order, or it reports bytes that nobody changed.
void fill(DeviceRecord &record, const Pattern &pattern, const std::vector<std::size_t> &offsets) {
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        bytes[offsets[i]] = pattern.byte(i);
    }
}

// Empty when the host's bytes hold `pattern`; else the first that does not.
std::string patternDifference(const DeviceRecord &record, const Pattern &pattern,
                              const std::vector<std::size_t> &offsets) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (bytes[offsets[i]] != pattern.byte(i)) {
            return "the host's byte " + std::to_string(offsets[i]) + " of the record holds " +
                   hexByte(bytes[offsets[i]]) + ", want " + hexByte(pattern.byte(i));
        }
    }
    return {};
}

// Every kind of call, the time-out left at 60.
std::vector<Step> everyOperation() {
    // The number given to entry counts the key that ends it too: "12\r" stores 2 characters from 3
    // keys, "3b" stores 1 from 2. Mode 7 expects no start command, hence the null.
    return {
        readPin(1, keys("12\r"), 2, "12", entry("82", 3)),
        readPin(2, keys("3b"), 1, "3", entry("81", 2)),
        readPin(7, keys("4\x03"), 1, "4", entry(nullptr, 2)),
        readPin(2, {-1, 0, "", 0}, -1, "", "open(0)"),
        stepwise(Operation::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush"),
        stepwise(Operation::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush"),
        stepwise(Operation::ReadKey, keys("6"), '6', "read(1,999)"),
        stepwise(Operation::EndEntry, {0, 3, "", 0}, 3, "write(83) close"),
    };
}

}  // namespace

Result hostBytePatterns(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    const std::vector<std::size_t> offsets = hostBytes();
    const std::vector<Step> steps = everyOperation();
    for (const Pattern &pattern : kPatterns) {
        for (const Step &step : steps) {
            const std::string done = "on record 1, from the host's thread, the host's bytes of the record " +
                                     std::string(pattern.name) + ": " + describeStep(step);
            context.tell(done);
            fill(*record, pattern, offsets);
            why = runStep(*record, step);
            // Compared even when the step itself failed, and put first, so that one finding tells
            // both.
            if (std::string changed = patternDifference(*record, pattern, offsets); !changed.empty()) {
                why = changed + (why.empty() ? "" : "\n" + why);
            }
            if (!why.empty()) {
                return Result::finding(done + "\n" + why);
            }
        }
    }
    return Result::passed();
}

// Each port types its own digit, so a call that goes to another record's port shows in the buffer,
// in the trace or in the calls of a port that should be idle. Indexes count from 0, the records in
// the messages from 1.
Result completedInAnyOrder(ScenarioContext &context) {
    constexpr std::size_t kRecords = 4;
    // Completed in this order, all before any is used; then used in the
    // other, each through the table of its own parity.
    constexpr std::size_t kCompleted[kRecords] = {2, 0, 3, 1};
    // The reverse of kCompleted: the record completed last is used first.
    constexpr std::size_t kUsed[kRecords] = {1, 3, 0, 2};
    std::string why;
    DeviceRecord *records[kRecords] = {};
    for (DeviceRecord *&record : records) {
        record = newRecord(context, why);
        if (record == nullptr) {
            return Result::finding(why);
        }
    }
    std::vector<ScriptedPort> ports;
    for (std::size_t i = 0; i < kRecords; ++i) {
        ports.emplace_back(keys(std::string(1, static_cast<char>('0' + i)) + "\r"));
    }
    // Attached only once all four ports exist: the vector moves its elements as it grows, and a
    // handle that points to one of them would dangle.
    for (const std::size_t i : kCompleted) {
        ports[i].attachTo(*records[i], static_cast<int>(i % ScriptedPort::kTables));
    }
    const std::string order = "records 1 to 4 from addDevice, completed in the order 3, 1, 4, 2";
    for (const std::size_t i : kUsed) {
        // The keys come from ports[i], scripted and attached above, so the step's own port stays
        // empty; the step carries the call and what it must give.
        const Step step = readPin(1, keys(""), 1, std::string(1, static_cast<char>('0' + i)), entry("82", 2));
        const std::string done =
            order + ", from the host's thread: readPin(record " + std::to_string(i + 1) + ", buffer, mode 1)";
        context.tell(done);
        char buffer[100] = {};
        const std::int32_t result = callStep(*records[i], step, buffer);
        std::string bufferWords;
        // Compared only when one character was returned; any other result is left to judgeStep.
        // The first byte is enough to tell whose port was read.
        if (result == 1 && buffer[0] != step.buffer[0]) {
            bufferWords =
                "the buffer starts with " + hexByte(buffer[0]) + ", want " + hexByte(step.buffer[0]);
        }
        why = judgeStep(step, result, ports[i].trace(), bufferWords);
        for (std::size_t other = 0; other < kRecords && why.empty(); ++other) {
            if (other != i && !ports[other].calls().empty()) {
                why = "the port of record " + std::to_string(other + 1) +
                      " was called: " + ports[other].trace();
            }
        }
        if (!why.empty()) {
            return Result::finding(done + "\n" + why);
        }
        // A fresh port has no calls on it, which the check of the other ports relies on. Record 2
        // is used first: were its port kept, the round for record 4 would find those calls and
        // report them as its own.
        ports[i] = ScriptedPort(keys(""));
        ports[i].attachTo(*records[i], static_cast<int>(i % ScriptedPort::kTables));
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance::values
