/*
 * Holds the scenarios that test a keypad plug-in and the tools they run on. The protocol tables
 * describe cases as steps, each with a port script and the result, port trace and buffer it must
 * lead to; runCase plays a case's steps in order on one record, and runStep plays one and reports
 * what differed. The other scenarios call records or the library directly. buildScenarios joins
 * both kinds into one list, which scenarios() builds once and hands out. A scenario that passes
 * returns an empty string.
 */
#include "scenarios/scenarios.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "exports/exports.h"
#include "port/scripted_port.h"
#include "text/hex.h"

namespace dorvelnix::conformance {
namespace {

// --- One operation on one record through a fresh scripted port. ---

enum class Operation { ReadPin, BeginEntryMode1, BeginEntryMode2, ReadKey, EndEntry };

// One call and the outcome it must have. The order of the members matters, since readPin() and
// stepwise() fill them by position.
struct Step {
    Operation operation;
    std::int16_t mode;  // readPin only
    // What the port does during the call: its open and close results, the bytes typed, and what a
    // read reports once those have run out.
    PortScript port;
    std::int32_t result;  // readKey: the byte as 0 to 255
    std::string trace;
    // Left out by stepwise(), since the operations it describes are given no buffer.
    std::string buffer = {};  // readPin: what the buffer starts with afterwards
};

// Steps share one record and run in order, so a step can depend on what an earlier one changed,
// such as a raised time-out.
struct ProtocolCase {
    std::string name;
    std::vector<Step> steps;
};

// The caller's buffer of 100 bytes, with guard bytes on either side.
class GuardedBuffer {
public:
    static constexpr std::size_t kCapacity = 100;
    static constexpr std::size_t kGuard = 32;
    static constexpr char kFill = '\xee';

    // Fills guards and buffer alike, so whatever differs from the fill later was written by the
    // call under test.
    GuardedBuffer() { std::memset(bytes_, kFill, sizeof bytes_); }
    char *entry() { return bytes_ + kGuard; }

    // Empty when the buffer starts with `expected` and every other byte,
    // guards included, still holds the fill.
    std::string check(const std::string &expected) const {
        for (std::size_t i = 0; i < sizeof bytes_; ++i) {
            // The first test protects the subtraction, which is unsigned and would wrap for bytes
            // in the front guard. With "12" expected, indexes 32 and 33 must hold '1' and '2' and
            // the other 162 bytes the fill.
            const bool inEntry = i >= kGuard && i - kGuard < expected.size();
            const char want = inEntry ? expected[i - kGuard] : kFill;
            if (bytes_[i] != want) {
                // Signed, so that the front guard comes out negative: index 31 is position -1, and
                // index 132, the first past the end, is position 100.
                const long position = static_cast<long>(i) - static_cast<long>(kGuard);
                return "buffer differs at position " + std::to_string(position) +
                       (position < 0 || position >= static_cast<long>(kCapacity) ? " (outside the buffer)"
                                                                                 : "");
            }
        }
        return {};
    }

private:
    char bytes_[kGuard + kCapacity + kGuard];
};

const char *operationName(Operation operation) {
    switch (operation) {
        case Operation::ReadPin:
            return "readPin";
        case Operation::BeginEntryMode1:
            return "beginEntryMode1";
        case Operation::BeginEntryMode2:
            return "beginEntryMode2";
        case Operation::ReadKey:
            return "readKey";
        case Operation::EndEntry:
            return "endEntry";
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above. With no
    // default label, a compiler can warn when a new one is not handled.
    return "?";
}

// Plays one step with a port and buffer of its own and compares the result, the port calls and,
// for readPin, the buffer. Mismatches are gathered, not cut off at the first, so one reason can
// name all three.
std::string runStep(DeviceRecord &record, const Step &step) {
    ScriptedPort port(step.port);
    port.attachTo(record);
    GuardedBuffer buffer;
    std::int32_t result = 0;
    switch (step.operation) {
        case Operation::ReadPin:
            result = record.readPin(&record, buffer.entry(), step.mode);
            break;
        case Operation::BeginEntryMode1:
            result = record.beginEntryMode1(&record);
            break;
        case Operation::BeginEntryMode2:
            result = record.beginEntryMode2(&record);
            break;
        case Operation::ReadKey:
            // Goes through unsigned char so that 0xff becomes 255; where char is signed,
            // converting it directly would give -1 and not match the table.
            result = static_cast<unsigned char>(record.readKey(&record));
            break;
        case Operation::EndEntry:
            result = record.endEntry(&record);
            break;
    }
    // Each part added below ends in "; " whether or not another follows, and the last two
    // characters are cut off at the end.
    std::string why;
    if (result != step.result) {
        why += "result " + std::to_string(result) + ", want " + std::to_string(step.result) + "; ";
    }
    if (port.trace() != step.trace) {
        why += "port calls \"" + port.trace() + "\", want \"" + step.trace + "\"; ";
    }
    if (step.operation == Operation::ReadPin) {
        const std::string bufferWhy = buffer.check(step.buffer);
        if (!bufferWhy.empty()) {
            why += bufferWhy + "; ";
        }
    }
    if (!why.empty()) {
        why.resize(why.size() - 2);
    }
    return why;
}

// Returns a record, or null with the cause in why; on success why stays as it was. The export is
// looked up on each call, so after a reload the record comes from the newly loaded library.
DeviceRecord *newRecord(ScenarioContext &context, std::string &why) {
    const DorvelnixAddDevice addDevice = context.plugin.addDevice();
    if (addDevice == nullptr) {
        why = "no addDevice export";
        return nullptr;
    }
    DeviceRecord *record = addDevice();
    if (record == nullptr) {
        why = "addDevice returned a null pointer";
    }
    return record;
}

// Takes a new record and plays the case's steps on it, stopping at the first that fails, because
// later steps may build on the state it should have left.
std::string runCase(ScenarioContext &context, const ProtocolCase &protocolCase) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
    }
    for (std::size_t i = 0; i < protocolCase.steps.size(); ++i) {
        const Step &step = protocolCase.steps[i];
        why = runStep(*record, step);
        if (!why.empty()) {
            std::string where = operationName(step.operation);
            if (step.operation == Operation::ReadPin) {
                where += " mode " + std::to_string(step.mode);
            }
            // A case of several steps also says which one failed, counted from 1, as in "step 2
            // (readPin mode 11): ..."; a case of one step leaves the number out.
            if (protocolCase.steps.size() > 1) {
                where = "step " + std::to_string(i + 1) + " (" + where + ")";
            }
            return where + ": " + why;
        }
    }
    return {};
}

// --- The protocol tables. ---

template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // N counts the closing zero of the literal, so N - 1 keeps each written byte, zeros included.
    // A literal holding the single byte 0x00 gives a string of length 1, where building it from
    // the bare pointer would give an empty one.
    return std::string(literal, N - 1);
}

// Writes a run of equal reads in the trace's short form: reads(1, 60) is "read(1,60)" and reads(5,
// 60) is "read(1,60)x5".
std::string reads(int count, std::int32_t timeout) {
    const std::string call = "read(1," + std::to_string(timeout) + ")";
    return count == 1 ? call : call + "x" + std::to_string(count);
}

// A whole entry whose port opens: start command, flush, reads, end, close.
std::string entry(const char *start, int readCount, std::int32_t timeout = 60) {
    // entry("82", 5) gives "open(0) write(82) flush read(1,60)x5 write(83) close". readCount
    // includes the read that ends or fails the entry, so "1234" and Enter need 5. A null start
    // leaves out the first write but not the flush.
    std::string trace = "open(0)";
    if (start != nullptr) {
        trace += std::string(" write(") + start + ")";
    }
    return trace + " flush " + reads(readCount, timeout) + " write(83) close";
}

// Takes the buffer before the trace, while Step holds the trace first, so the two change places
// here.
Step readPin(std::int16_t mode, PortScript port, std::int16_t result, std::string buffer, std::string trace) {
    return {Operation::ReadPin, mode, std::move(port), result, std::move(trace), std::move(buffer)};
}

// Passes 0 for the mode, which runStep reads only for readPin.
Step stepwise(Operation operation, PortScript port, std::int32_t result, std::string trace) {
    return {operation, 0, std::move(port), result, std::move(trace)};
}

// A port that works: open and close report 0 and the typed bytes are there to be read. Once they
// run out a read reports 0, so an entry typed without an ending key would meet a failed read.
PortScript keys(std::string typed) { return {0, 0, std::move(typed), 0}; }

// Builds the cases that hand a whole entry to readPin. The expected result is the number of
// characters stored, -1 when open fails and -2 when a read fails.
std::vector<ProtocolCase> wholeEntryCases() {
    // 100 characters to store, then characters unlike any of them to drop:
    // a dropped one written anywhere into the buffer shows.
    std::string full;
    // Repeats 0123456789 ten times, so neighbouring positions differ and a shifted store is
    // noticed.
    for (int i = 0; i < static_cast<int>(GuardedBuffer::kCapacity); ++i) {
        full += static_cast<char>('0' + i % 10);
    }
    // The overlong case types 100 + 50 bytes and Enter, so it wants 151 reads but a result of 100.
    const std::string dropped(50, '#');
    // The rows with 0x08 show that it resets the count but wipes nothing: "123", 0x08, "45" leaves
    // "453" with result 2, as the old '3' stays at position 2. In the same way a full buffer keeps
    // its characters from position 2 on, after 100 + 1 + 1 + 2 + 1 = 105 reads. Modes such as 257
    // (0x0101) and -255 (0xff01) share their low byte with mode 1, so they catch a mode cut down
    // to one byte. Rows that want 60 need a time-out that nothing has raised before them.
    return {
        {"mode 1 starts with 0x82 and reads until Enter",
         {readPin(1, keys("1234\r"), 4, "1234", entry("82", 5))}},
        {"mode 2 starts with 0x81", {readPin(2, keys("56\r"), 2, "56", entry("81", 3))}},
        {"mode 11 starts with 0x82 and reads with the long time-out",
         {readPin(11, keys("7b"), 1, "7", entry("82", 2, 999))}},
        {"mode 22 starts with 0x81 and reads with the long time-out",
         {readPin(22, keys("\x03"), 0, "", entry("81", 1, 999))}},
        {"mode 0 sends no start command", {readPin(0, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"mode 3 sends no start command", {readPin(3, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"mode 12 sends no start command", {readPin(12, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"a negative mode sends no start command",
         {readPin(-1, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-32768, keys("\r"), 0, "", entry(nullptr, 1))}},
        {"0x03 as the first byte ends an empty entry", {readPin(1, keys("\x03"), 0, "", entry("82", 1))}},
        {"0x0d as the first byte ends an empty entry", {readPin(1, keys("\r"), 0, "", entry("82", 1))}},
        {"'b' as the first byte ends an empty entry", {readPin(1, keys("b"), 0, "", entry("82", 1))}},
        {"0x02 and 'a' are neither stored nor counted",
         {readPin(1,
                  keys("\x02"
                       "1a2\x02\x02"
                       "3aa\r"),
                  3, "123", entry("82", 10))}},
        {"0x08 discards what was typed; later characters start again at position 0",
         {readPin(1, keys("123\b45\r"), 2, "453", entry("82", 7))}},
        {"every other byte is an entry character, 0x00 and command bytes included",
         {readPin(1,
                  keys(bytes("\x00\xff\x83\x81\x82\x1b"
                             "A\r")),
                  7,
                  bytes("\x00\xff\x83\x81\x82\x1b"
                        "A"),
                  entry("82", 8))}},
        {"an entry stores at most 100 characters; the rest are read and dropped",
         {readPin(1, keys(full + dropped + "\r"), 100, full, entry("82", 151))}},
        {"exactly 100 characters fill the buffer",
         {readPin(2, keys(full + "\r"), 100, full, entry("81", 101))}},
        {"0x08 after a full buffer starts the count again",
         {readPin(1, keys(full + "#\b12\r"), 2, "12" + full.substr(2), entry("82", 105))}},
        {"modes whose low byte is a known mode send no start command and keep the time-out",
         {readPin(257, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(258, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(267, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(278, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-255, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-254, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-245, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-234, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(0x7f0b, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}},
        {"open failing stops at once", {readPin(1, {-1, 0, "12\r", 0}, -1, "", "open(0)")}},
        {"open failing in mode 22 stops at once", {readPin(22, {-5, 0, "12\r", 0}, -1, "", "open(0)")}},
        {"open returning 0 or more counts as success",
         {readPin(1, {0, 0, "1\r", 0}, 1, "1", entry("82", 2)),
          readPin(1, {5, 0, "2\r", 0}, 1, "2", entry("82", 2))}},
        {"a read returning 0 abandons the entry; the end command is still sent",
         {readPin(1, {0, 0, "12", 0}, -2, "12", entry("82", 3))}},
        {"a read returning 2 is a failure", {readPin(2, {0, 0, "12", 2}, -2, "12", entry("81", 3))}},
        {"a negative read result is a failure", {readPin(1, {0, 0, "", -1}, -2, "", entry("82", 1))}},
        {"the result of close is ignored", {readPin(1, {0, -7, "42\r", 0}, 2, "42", entry("82", 3))}},
        {"the time-out is 60 until a long-wait entry, then 999 in every mode",
         {readPin(1, keys("\r"), 0, "", entry("82", 1, 60)),
          readPin(11, keys("\r"), 0, "", entry("82", 1, 999)),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 999)),
          readPin(2, keys("\r"), 0, "", entry("81", 1, 999)),
          readPin(0, keys("\r"), 0, "", entry(nullptr, 1, 999))}},
        {"a long-wait entry whose open fails leaves the time-out at 60",
         {readPin(11, {-1, 0, "", 0}, -1, "", "open(0)"), readPin(22, {-1, 0, "", 0}, -1, "", "open(0)"),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}},
        {"a long-wait entry whose read fails still raises the time-out",
         {readPin(22, {0, 0, "", 0}, -2, "", entry("81", 1, 999)),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 999))}},
    };
}

// Builds the cases for the operations that split an entry into begin, single keys and end. The
// last case adds a readPin to show that readKey's 999 does not leak into the time-out of a whole
// entry.
std::vector<ProtocolCase> stepwiseCases() {
    using Op = Operation;
    // readKey has no separate error result: a byte 0x00 and a read that reports 0, 2 or -1 all
    // give 0, so only the script tells these rows apart. endEntry hands on the result of close, 7
    // or -5 here, unlike readPin, which ignores it.
    return {
        {"beginEntryMode1 opens, sends 0x82 and flushes",
         {stepwise(Op::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush")}},
        {"beginEntryMode2 opens, sends ESC 'E' 0x81 in one write and flushes",
         {stepwise(Op::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush")}},
        {"a begin whose open fails returns -1 and does nothing else",
         {stepwise(Op::BeginEntryMode1, {-5, 0, "", 0}, -1, "open(0)"),
          stepwise(Op::BeginEntryMode2, {-1, 0, "", 0}, -1, "open(0)")}},
        {"open returning 0 or more starts the entry",
         {stepwise(Op::BeginEntryMode1, {3, 0, "", 0}, 0, "open(0) write(82) flush"),
          stepwise(Op::BeginEntryMode2, {0, 0, "", 0}, 0, "open(0) write(1b 45 81) flush")}},
        {"readKey returns the byte read with the time-out 999",
         {stepwise(Op::ReadKey, keys("\xff"), 0xff, "read(1,999)"),
          stepwise(Op::ReadKey, keys("5"), '5', "read(1,999)")}},
        {"readKey passes control bytes on unchanged",
         {stepwise(Op::ReadKey, keys("\b"), 0x08, "read(1,999)"),
          stepwise(Op::ReadKey, keys("a"), 'a', "read(1,999)"),
          stepwise(Op::ReadKey, keys("\r"), 0x0d, "read(1,999)"),
          stepwise(Op::ReadKey, keys(bytes("\x00")), 0, "read(1,999)")}},
        {"readKey returns 0 when the read does not report one byte",
         {stepwise(Op::ReadKey, {0, 0, "", 0}, 0, "read(1,999)"),
          stepwise(Op::ReadKey, {0, 0, "", 2}, 0, "read(1,999)"),
          stepwise(Op::ReadKey, {0, 0, "", -1}, 0, "read(1,999)")}},
        {"endEntry sends 0x83 and returns the result of close",
         {stepwise(Op::EndEntry, {0, 7, "", 0}, 7, "write(83) close"),
          stepwise(Op::EndEntry, {0, -5, "", 0}, -5, "write(83) close"),
          stepwise(Op::EndEntry, {0, 0, "", 0}, 0, "write(83) close")}},
        {"endEntry after a failed begin still sends 0x83 and closes",
         {stepwise(Op::BeginEntryMode2, {-1, 0, "", 0}, -1, "open(0)"),
          stepwise(Op::EndEntry, {0, 0, "", 0}, 0, "write(83) close")}},
        {"stepwise operations leave the whole-entry time-out at 60",
         {stepwise(Op::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush"),
          stepwise(Op::ReadKey, keys("1"), '1', "read(1,999)"),
          stepwise(Op::EndEntry, keys(""), 0, "write(83) close"),
          stepwise(Op::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush"),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}},
    };
}

// --- Registration, the record and the library's life. ---

std::string recordsAreDistinct(ScenarioContext &context) {
    // newRecord fills this when it fails. It runs a second time only if the first call gave a
    // record, so the text fits whichever call went wrong.
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return why;
    }
    if (first == second) {
        return "two calls returned the same record";
    }
    // Compares the slots as function pointers: the records must have different addresses, yet lead
    // to the same code.
    const bool same = first->getDeviceType == second->getDeviceType && first->readPin == second->readPin &&
                      first->beginEntryMode1 == second->beginEntryMode1 &&
                      first->beginEntryMode2 == second->beginEntryMode2 &&
                      first->readKey == second->readKey && first->endEntry == second->endEntry;
    if (!same) {
        return "the two records carry different operations";
    }
    const bool filled = first->getDeviceType != nullptr && first->readPin != nullptr &&
                        first->beginEntryMode1 != nullptr && first->beginEntryMode2 != nullptr &&
                        first->readKey != nullptr && first->endEntry != nullptr;
    return filled ? std::string{} : "an operation slot is empty";
}

std::string deviceTypeIsPin(ScenarioContext &context) {
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return why;
    }
    // No port is attached yet: getDeviceType needs none.
    const char *type = first->getDeviceType();
    if (type == nullptr || std::strcmp(type, DORVELNIX_DEVICE_TYPE) != 0) {
        return "getDeviceType does not return \"pin\"";
    }
    // Equal text is not enough: three calls, two through the first record and one through the
    // second, must give one address.
    if (first->getDeviceType() != type || second->getDeviceType() != type) {
        return "getDeviceType returns different pointers";
    }
    return {};
}

// Each slot of the host's marked with a value of its own, so that a slot
// written, cleared or copied into another shows.
class HostSlotMarks {
public:
    // Marks the slots on construction, so an object made before a call and checked after it covers
    // just that call. It refers to the record, which must live at least as long.
    explicit HostSlotMarks(DeviceRecord &record) : record_(record) {
        for (std::size_t i = 0; i < kHostSlots; ++i) {
            *slot(i) = mark(i);
        }
    }

    // Empty when every host slot still holds its mark.
    std::string check() const {
        for (std::size_t i = 0; i < kHostSlots; ++i) {
            if (*slot(i) != mark(i)) {
                return "slot " + std::to_string(slotNumber(i));
            }
        }
        return {};
    }

private:
    // One slot 0, five slots 2 to 6 and four slots 9 to 12. The port handle and port table are not
    // counted; their values are compared separately with the port lent.
    static constexpr std::size_t kHostSlots = 1 + 5 + 4;

    // Indexes 1 to 5 are shifted by 1 into the first array and 6 to 9 by 6 into the second, so
    // index 9 is hostSlots9To12[3].
    void **slot(std::size_t i) const {
        if (i == 0) {
            return &record_.hostSlot0;
        }
        return i < 6 ? &record_.hostSlots2To6[i - 1] : &record_.hostSlots9To12[i - 6];
    }
    // Must follow the same split as slot(): index 5 is slot 6, index 6 is slot 9 and index 9 is
    // slot 12.
    static std::size_t slotNumber(std::size_t i) { return i == 0 ? 0 : i < 6 ? i + 1 : i + 3; }
    // Adding the index makes the ten marks 0x5a5a5a00 to 0x5a5a5a09. They are only stored and
    // compared here, never dereferenced.
    static void *mark(std::size_t i) { return reinterpret_cast<void *>(std::uintptr_t{0x5a5a5a00u} + i); }

    DeviceRecord &record_;
};

// After every kind of operation, succeeding or failing, the host's slots,
// the port handle and the port table are as the host left them.
std::string hostSlotsUntouched(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
    }
    // run is a plain function pointer, so the lambdas in the table must not capture anything; they
    // get the record and the buffer as arguments.
    struct Action {
        const char *what;
        PortScript port;
        void (*run)(DeviceRecord *record, char *buffer);
    };
    // Successes stand beside failures, because an error path may touch the record where the normal
    // one does not. Return values are dropped; only the record is examined.
    const Action actions[] = {
        {"getDeviceType", keys(""), [](DeviceRecord *r, char *) { r->getDeviceType(); }},
        {"readPin in mode 1", keys("12\r"), [](DeviceRecord *r, char *b) { r->readPin(r, b, 1); }},
        {"readPin in mode 11", keys("3b"), [](DeviceRecord *r, char *b) { r->readPin(r, b, 11); }},
        {"readPin in mode 5", keys("4\x03"), [](DeviceRecord *r, char *b) { r->readPin(r, b, 5); }},
        {"readPin whose open fails", {-1, 0, "", 0}, [](DeviceRecord *r, char *b) { r->readPin(r, b, 2); }},
        {"readPin whose read fails", {0, 0, "5", -1}, [](DeviceRecord *r, char *b) { r->readPin(r, b, 22); }},
        {"beginEntryMode1", keys(""), [](DeviceRecord *r, char *) { r->beginEntryMode1(r); }},
        {"beginEntryMode2", keys(""), [](DeviceRecord *r, char *) { r->beginEntryMode2(r); }},
        {"beginEntryMode1 whose open fails",
         {-1, 0, "", 0},
         [](DeviceRecord *r, char *) { r->beginEntryMode1(r); }},
        {"beginEntryMode2 whose open fails",
         {-1, 0, "", 0},
         [](DeviceRecord *r, char *) { r->beginEntryMode2(r); }},
        {"readKey", keys("6"), [](DeviceRecord *r, char *) { r->readKey(r); }},
        {"readKey whose read fails", {0, 0, "", 0}, [](DeviceRecord *r, char *) { r->readKey(r); }},
        {"endEntry", {0, 3, "", 0}, [](DeviceRecord *r, char *) { r->endEntry(r); }},
        {"endEntry whose close fails", {0, -4, "", 0}, [](DeviceRecord *r, char *) { r->endEntry(r); }},
    };
    for (const Action &action : actions) {
        // Marks first, then the port, then the call: the checks below expect the record to hold
        // exactly what was put there before the call.
        const HostSlotMarks marks(*record);
        ScriptedPort port(action.port);
        port.attachTo(*record);
        GuardedBuffer buffer;
        action.run(record, buffer.entry());
        std::string changed = marks.check();
        // The pointers must still be the ones lent, so an operation that clears or swaps them is
        // caught even when the marks are intact.
        if (changed.empty() && record->portHandle != &port) {
            changed = "portHandle";
        }
        if (changed.empty() && record->portOps != &ScriptedPort::ops()) {
            changed = "portOps";
        }
        if (!changed.empty()) {
            return std::string(action.what) + " wrote to the host's " + changed;
        }
    }
    return {};
}

// Every key byte through readPin, each between two characters, against the
// keypad byte protocol: one grouped case rather than 256.
std::string everyKeyByte(ScenarioContext &context) {
    // One record takes all 256 entries, so a byte whose effect reaches into the next entry can
    // show up there as well.
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
    }
    constexpr int kShownBytes = 4;
    int wrong = 0;
    std::string shown;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const PortScript port = keys(std::string("1") + byte + "2\r");
        const std::string stored = std::string("1") + byte + "2";
        // Starts from the common case: four reads and three characters stored. The switch replaces
        // the step for the six bytes that act differently.
        Step step = readPin(1, port, 3, stored, entry("82", 4));
        const char *meaning = "an entry character";
        switch (value) {
            case 0x02:
            case 'a':
                step = readPin(1, port, 2, "12", entry("82", 4));
                meaning = "skipped";
                break;
            case 0x08:
                // After the clear '2' is stored at position 0 over '1', so one character is left
                // and counted.
                step = readPin(1, port, 1, "2", entry("82", 4));
                meaning = "clears the entry";
                break;
            case 0x03:
            case 0x0d:
            case 'b':
                // Reading stops at the byte itself, after two reads; '2' and Enter are left in the
                // script.
                step = readPin(1, port, 1, "1", entry("82", 2));
                meaning = "ends the entry";
                break;
            default:
                break;
        }
        const std::string stepWhy = runStep(*record, step);
        if (stepWhy.empty()) {
            continue;
        }
        // Counts each failure but describes only the first four; the reason gives the total either
        // way.
        if (++wrong <= kShownBytes) {
            shown += std::string(shown.empty() ? "" : "; ") + "byte 0x" + hexByte(byte) + " (" + meaning +
                     "): " + stepWhy;
        }
    }
    if (wrong == 0) {
        return {};
    }
    return std::to_string(wrong) + " of 256 key bytes treated wrongly: " + shown +
           (wrong > kShownBytes ? "; ..." : "");
}

// Two records, each lent a port and a port table of its own, used in turn:
// every call of one record's operations reaches its own port through its
// own table.
std::string eachRecordUsesItsOwnPortTable(ScenarioContext &context) {
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return why;
    }
    // Three keys for each record: readPin uses the digit and Enter, and readKey gets the last one.
    ScriptedPort ports[2] = {ScriptedPort(keys("1\r2")), ScriptedPort(keys("3\r4"))};
    DeviceRecord *records[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        // Passes i as the number of the table to lend, so each recorded call tells which table it
        // came through.
        ports[i].attachTo(*records[i], i);
    }
    GuardedBuffer buffer;
    // One operation is run on both records before the next, so the plug-in has to switch ports at
    // each call; a port or table kept from the call before would be the wrong one.
    for (DeviceRecord *record : records) {
        record->readPin(record, buffer.entry(), 1);
    }
    for (DeviceRecord *record : records) {
        record == first ? record->beginEntryMode1(record) : record->beginEntryMode2(record);
    }
    for (DeviceRecord *record : records) {
        record->readKey(record);
    }
    for (DeviceRecord *record : records) {
        record->endEntry(record);
    }
    // readPin: open, write, flush, two reads, write, close; begin: open,
    // write, flush; readKey: read; endEntry: write, close.
    constexpr std::size_t kCallsEach = 7 + 3 + 1 + 2;
    const char *const names[2] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        for (const PortCall &call : ports[i].calls()) {
            if (call.table != i) {
                return std::string("a call for the ") + names[i] + " record came through the " +
                       names[1 - i] + " record's port table";
            }
        }
        // Catches calls that never arrived or came twice; the sum wanted is 13.
        if (ports[i].calls().size() != kCallsEach) {
            return std::string("the ") + names[i] + " record's port saw " +
                   std::to_string(ports[i].calls().size()) + " calls, want " + std::to_string(kCallsEach) +
                   ": \"" + ports[i].trace() + "\"";
        }
    }
    return {};
}

std::string portTakenFromRecordEachCall(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
    }
    ScriptedPort first(keys(""));
    ScriptedPort second(keys("4"));
    first.attachTo(*record);
    record->beginEntryMode1(record);
    // Lends another port in the middle of the entry. The first one stays alive, so an operation
    // that kept it still reaches a valid object and its calls are recorded.
    second.attachTo(*record);
    const char key = record->readKey(record);
    record->endEntry(record);
    const std::string seen = "first port saw \"" + first.trace() + "\", second \"" + second.trace() + "\"";
    // beginEntryMode1 makes three calls; any later one on the first port
    // came from an operation that kept it.
    if (first.calls().size() > 3) {
        return "an operation used the port of an earlier call: " + seen;
    }
    // Compares both traces in full, and the key as well: of the two scripts, only the second
    // port's holds a '4'.
    if (first.trace() != "open(0) write(82) flush" || second.trace() != "read(1,999) write(83) close" ||
        key != '4') {
        return "unexpected port calls: " + seen;
    }
    return {};
}

std::string concurrentAddDevice(ScenarioContext &context) {
    const DorvelnixAddDevice addDevice = context.plugin.addDevice();
    if (addDevice == nullptr) {
        return "no addDevice export";
    }
    constexpr int kThreads = 8;
    constexpr int kRecordsEach = 300;
    // One list for each thread, made before any starts, so that appending needs no lock.
    std::vector<std::vector<DeviceRecord *>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures t by value, as the loop variable may have moved on by the time the thread reads
        // it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecordsEach; ++i) {
                DeviceRecord *record = addDevice();
                if (record != nullptr) {
                    // The host writes its own bytes: a shared or overlapping
                    // record shows up as a lost mark below.
                    record->hostSlot0 = record;
                    record->hostSlots9To12[3] = record;
                }
                taken[static_cast<std::size_t>(t)].push_back(record);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<DeviceRecord *> all;
    for (const auto &records : taken) {
        all.insert(all.end(), records.begin(), records.end());
    }
    // Nulls, which the threads store like any other result, are reported before the loop below
    // reads through the pointers.
    if (std::find(all.begin(), all.end(), nullptr) != all.end()) {
        return "addDevice returned a null pointer";
    }
    // Once sorted, overlap has to be tested only between neighbours. If one record was returned
    // twice, both copies are neighbours, and start + size > start makes them overlap.
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        DeviceRecord *record = all[i];
        if (i + 1 < all.size() && reinterpret_cast<std::uintptr_t>(record) + sizeof(DeviceRecord) >
                                      reinterpret_cast<std::uintptr_t>(all[i + 1])) {
            return "two records overlap";
        }
        // A mark equals the address of its own record, so a cleared slot and another record's mark
        // are both noticed.
        if (record->hostSlot0 != record || record->hostSlots9To12[3] != record ||
            record->readPin == nullptr) {
            return "a record was changed by another thread's addDevice";
        }
    }
    return {};
}

// Shows that the raised time-out goes away with the library: a mode 22 entry reads with 999, the
// library is closed and loaded again, and a mode 1 entry on a new record must read with 60.
std::string unloadResetsTimeout(ScenarioContext &context) {
    const ProtocolCase raise{"", {readPin(22, keys("\r"), 0, "", entry("81", 1, 999))}};
    std::string why = runCase(context, raise);
    if (!why.empty()) {
        return why;
    }
    // The library must be closed before it is loaded again; opening a second handle first would
    // give back the copy already in memory, time-out included.
    if (!context.plugin.unload()) {
        return "the loader could not unload the library";
    }
    if (Plugin::resident(context.libraryPath)) {
        return "the library stays in memory after its last handle was closed";
    }
    // runCase asks context.plugin for addDevice, so the new handle has to be stored there before
    // the second case.
    context.plugin = Plugin(context.libraryPath);
    if (!context.plugin.loaded()) {
        return "cannot load the library again: " + context.plugin.error();
    }
    const ProtocolCase fresh{"", {readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}};
    why = runCase(context, fresh);
    return why.empty() ? why : "after a fresh load: " + why;
}

// The library exports addDevice and nothing else, as the loader sees its
// file, and addDevice is a function in executable memory.
std::string exportsOnlyAddDevice(ScenarioContext &context) {
    const LibraryExports read = readLibraryExportsFromFile(context.libraryPath);
    // A tool that could not do its work is no verdict on the library, so this leaves as an
    // exception; a file that cannot be read is one, and is returned as a reason.
    if (read.problem == ReadProblem::ToolFailed) {
        throw ToolFailure(read.error);
    }
    if (read.problem == ReadProblem::BadFile) {
        return "cannot read the exports: " + read.error;
    }
    // A named version's marker is no export a host could use.
    std::vector<Export> exports;
    std::vector<std::string> names;
    for (const Export &each : read.exports) {
        if (!each.addressless) {
            exports.push_back(each);
            names.push_back(each.name);
        }
    }
    // Fails on no export, on a wrong or extra name and on the same name twice. What passes has one
    // element, so front() below is valid.
    if (names != std::vector<std::string>{DORVELNIX_ADD_DEVICE_SYMBOL}) {
        // Cut, not escaped: whoever shows the reason escapes it.
        constexpr std::size_t kShownNames = 16;
        constexpr std::size_t kLongestShownName = 128;
        std::string listed;
        // At most 16 names of up to 128 characters each go into the reason; the full count follows
        // when some are left out.
        for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) {
            listed += (listed.empty() ? "" : ", ") + names[i].substr(0, kLongestShownName);
        }
        if (names.size() > kShownNames) {
            listed += ", ... (" + std::to_string(names.size()) + " in all)";
        }
        return "exports [" + listed + "], want only " DORVELNIX_ADD_DEVICE_SYMBOL;
    }
    const Export &addDevice = exports.front();
    if (!addDevice.function || !addDevice.executable) {
        return std::string(DORVELNIX_ADD_DEVICE_SYMBOL " is ") + (addDevice.function
                                                                      ? "a function outside executable memory"
                                                                      : "not a function (a data object?)");
    }
    return {};
}

// Hand-written scenarios come first, then the whole-entry cases and the stepwise ones, so their
// order in the code is their order in the list. The exports row alone sets its last member, to
// false.
std::vector<Scenario> buildScenarios() {
    std::vector<Scenario> all = {
        {"the library exports one symbol, addDevice, a function", exportsOnlyAddDevice, false},
        {"records are distinct and carry the same six operations", recordsAreDistinct},
        {"the device type is \"pin\", one pointer through every record", deviceTypeIsPin},
        {"every kind of operation leaves the host's slots alone", hostSlotsUntouched},
        {"operations take the port from the record on every call", portTakenFromRecordEachCall},
        {"each record uses its own port table, two records in turn", eachRecordUsesItsOwnPortTable},
        {"every byte 0x00 to 0xff is stored, skipped, clears or ends as the key table says", everyKeyByte},
        {"concurrent addDevice gives distinct, non-overlapping records", concurrentAddDevice},
        {"unloading frees the library; a fresh load reads with time-out 60 again", unloadResetsTimeout},
    };
    // Copies each list, because a braced list offers only const elements and the loop below moves
    // out of them.
    for (auto cases : {wholeEntryCases(), stepwiseCases()}) {
        for (ProtocolCase &protocolCase : cases) {
            // Copied before the case is moved into the lambda, which owns it from then on; the
            // list in cases is gone after its turn of the loop.
            std::string name = protocolCase.name;
            all.push_back({std::move(name), [c = std::move(protocolCase)](ScenarioContext &context) {
                               return runCase(context, c);
                           }});
        }
    }
    return all;
}

}  // namespace

// The local static is built by the first caller, once even if several threads call together, and
// the reference stays good until the program ends.
const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = buildScenarios();
    return all;
}

}  // namespace dorvelnix::conformance
