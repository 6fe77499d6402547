#include "conformance/scenarios/record_scenarios.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conformance/scenarios/guarded_buffer.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/escape.h"
#include "conformance/text/hex.h"

namespace dorvelnix::conformance {

using steps::describeStep;
using steps::entry;
using steps::GuardedBuffer;
using steps::keys;
using steps::newRecord;
using steps::readPin;
using steps::runStep;
using steps::Step;

Result recordsAreDistinct(ScenarioContext &context) {
    context.tell("addDevice called twice from the host's thread");
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return Result::finding(why);
    }
    if (first == second) {
        return Result::finding(
            "addDevice called twice from the host's thread: both calls returned the same record");
    }
    const bool same = first->getDeviceType == second->getDeviceType && first->readPin == second->readPin &&
                      first->beginEntryMode1 == second->beginEntryMode1 &&
                      first->beginEntryMode2 == second->beginEntryMode2 &&
                      first->readKey == second->readKey && first->endEntry == second->endEntry;
    if (!same) {
        return Result::finding(
            "addDevice called twice from the host's thread: the two records carry different operations");
    }
    const bool filled = first->getDeviceType != nullptr && first->readPin != nullptr &&
                        first->beginEntryMode1 != nullptr && first->beginEntryMode2 != nullptr &&
                        first->readKey != nullptr && first->endEntry != nullptr;
    return filled ? Result::passed()
                  : Result::finding("addDevice called from the host's thread: an operation slot is empty");
}

Result deviceTypeIsPin(ScenarioContext &context) {
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return Result::finding(why);
    }
    // No port is attached yet: getDeviceType needs none.
    context.tell("getDeviceType through record 1, before any port was lent");
    const char *type = first->getDeviceType();
    if (type == nullptr) {
        return Result::finding(
            "getDeviceType through record 1, before any port was lent: a null pointer, want \"pin\"");
    }
    if (std::strcmp(type, DORVELNIX_DEVICE_TYPE) != 0) {
        constexpr std::size_t kLongestShown = 64;
        const std::string text(type, strnlen(type, kLongestShown + 1));
        return Result::finding("getDeviceType through record 1, before any port was lent: \"" +
                               escaped(text, kLongestShown) + "\", want \"pin\"");
    }
    context.tell("getDeviceType called again, through records 1 and 2");
    if (first->getDeviceType() != type || second->getDeviceType() != type) {
        return Result::finding(
            "getDeviceType called three times, through records 1, 1 and 2: the pointers differ, want "
            "one and the same");
    }
    return Result::passed();
}
namespace {

// Each slot of the host's marked with a value of its own, so that a slot
// written, cleared or copied into another shows.
class HostSlotMarks {
public:
    // Overwrites the host slots at once, so it must be built before the operation under test, and
    // check called after it. The object keeps only a reference, so the record must outlive it.
    explicit HostSlotMarks(DeviceRecord &record) : record_(record) {
        for (std::size_t i = 0; i < kHostSlots; ++i) {
            *slot(i) = mark(i);
        }
    }

    // Empty when every host slot still holds its mark; else the first slot
    // that does not, with what it holds and should.
    std::string check() const {
        for (std::size_t i = 0; i < kHostSlots; ++i) {
            if (*slot(i) != mark(i)) {
                return "slot " + std::to_string(slotNumber(i)) + " (it holds " + pointerText(*slot(i)) +
                       ", want " + pointerText(mark(i)) + ")";
            }
        }
        return {};
    }

    static std::string pointerText(const void *value) {
        // Room for 0x, two digits for each byte of a pointer and the closing zero: 19 characters
        // where pointers have 8 bytes. The number is padded to the same width, so 0x5a5a5a03
        // prints with eight leading zeros there.
        char text[2 + 2 * sizeof value + 1];
        std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * sizeof value),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
        return text;
    }

private:
    // Counts slot 0, slots 2 to 6 and slots 9 to 12. Slots 1 and 8, the port handle and the port
    // table, are left out because lending a port fills them.
    static constexpr std::size_t kHostSlots = 1 + 5 + 4;

    // Maps a running index to its field. Index 0 is hostSlot0, 1 to 5 fall in the first array and
    // 6 to 9 in the second, so index 5 is hostSlots2To6[4] and index 6 is hostSlots9To12[0].
    void **slot(std::size_t i) const {
        if (i == 0) {
            return &record_.hostSlot0;
        }
        return i < 6 ? &record_.hostSlots2To6[i - 1] : &record_.hostSlots9To12[i - 6];
    }
    // Steps over the gaps in the numbering: 1 to 5 become 2 to 6, and 6 to 9 become 9 to 12. It
    // must change together with slot().
    static std::size_t slotNumber(std::size_t i) { return i == 0 ? 0 : i < 6 ? i + 1 : i + 3; }
    static void *mark(std::size_t i) { return reinterpret_cast<void *>(std::uintptr_t{0x5a5a5a00u} + i); }

    DeviceRecord &record_;
};
}  // namespace

// After every kind of operation, succeeding or failing, the host's slots,
// the port handle and the port table are as the host left them.
Result hostSlotsUntouched(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    struct Action {
        const char *what;
        PortScript port;
        void (*run)(DeviceRecord *record, char *buffer);
    };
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
        context.tell("on record 1, from the host's thread: " + std::string(action.what) +
                     "; the port: " + describeScript(action.port));
        const HostSlotMarks marks(*record);
        ScriptedPort port(action.port);
        port.attachTo(*record);
        GuardedBuffer buffer;
        action.run(record, buffer.entry());
        std::string changed = marks.check();
        if (changed.empty() && record->portHandle != &port) {
            changed = "portHandle (slot 1: it holds " + HostSlotMarks::pointerText(record->portHandle) +
                      ", want " + HostSlotMarks::pointerText(&port) + ")";
        }
        if (changed.empty() && record->portOps != &ScriptedPort::ops()) {
            changed = "portOps (slot 8: it holds " + HostSlotMarks::pointerText(record->portOps) + ", want " +
                      HostSlotMarks::pointerText(&ScriptedPort::ops()) + ")";
        }
        if (!changed.empty()) {
            return Result::finding(std::string(action.what) + " wrote to the host's " + changed +
                                   "\non record 1, from the host's thread: " + action.what +
                                   "; the port: " + describeScript(action.port));
        }
    }
    return Result::passed();
}

// Every key byte through readPin, each between two characters, against the
// keypad byte protocol: one grouped case rather than 256.
Result everyKeyByte(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    constexpr int kListedBytes = 16;
    int wrong = 0;
    std::string listed;
    std::string first;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const PortScript port = keys(std::string("1") + byte + "2\r");
        const std::string stored = std::string("1") + byte + "2";
        Step step = readPin(1, port, 3, stored, entry("82", 4));
        const char *meaning = "an entry character";
        switch (value) {
            case 0x02:
            case 'a':
                step = readPin(1, port, 2, "12", entry("82", 4));
                meaning = "skipped";
                break;
            case 0x08:
                step = readPin(1, port, 1, "2", entry("82", 4));
                meaning = "clears the entry";
                break;
            case 0x03:
            case 0x0d:
            case 'b':
                step = readPin(1, port, 1, "1", entry("82", 2));
                meaning = "ends the entry";
                break;
            default:
                break;
        }
        const std::string name = "0x" + hexByte(byte) + " (" + meaning + ")";
        context.tell("byte " + name + ", typed between '1' and '2', on record 1, from the host's thread: " +
                     describeStep(step));
        const std::string stepWhy = runStep(*record, step);
        if (stepWhy.empty()) {
            continue;
        }
        if (++wrong == 1) {
            first = "the first, byte " + name +
                    ", on record 1, from the host's thread: " + describeStep(step) + "\n" + stepWhy;
        }
        if (wrong <= kListedBytes) {
            listed += (listed.empty() ? "" : ", ") + name;
        }
    }
    if (wrong == 0) {
        return Result::passed();
    }
    return Result::finding(std::to_string(wrong) +
                           " of 256 key bytes treated wrongly, each typed between '1' and '2' in "
                           "readPin mode 1: " +
                           listed + (wrong > kListedBytes ? ", ..." : "") + "\n" + first);
}

// Two records, each lent a port and a port table of its own, used in turn:
// every call of one record's operations reaches its own port through its
// own table.
Result eachRecordUsesItsOwnPortTable(ScenarioContext &context) {
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return Result::finding(why);
    }
    const std::string done =
        "two records from the host's thread, each lent a port and a port table of its own (record 1: keys "
        "\"1\\x0d2\", record 2: keys \"3\\x0d4\"), then in turn on each: readPin(record, buffer, mode 1), "
        "beginEntryMode1 on record 1 and beginEntryMode2 on record 2, readKey, endEntry";
    context.tell(done);
    ScriptedPort ports[2] = {ScriptedPort(keys("1\r2")), ScriptedPort(keys("3\r4"))};
    DeviceRecord *records[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        ports[i].attachTo(*records[i], i);
    }
    GuardedBuffer buffer;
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
                return Result::finding("a call for the " + std::string(names[i]) +
                                       " record came through the " + names[1 - i] + " record's port table\n" +
                                       done);
            }
        }
        if (ports[i].calls().size() != kCallsEach) {
            return Result::finding("the " + std::string(names[i]) + " record's port saw " +
                                   std::to_string(ports[i].calls().size()) + " calls, want " +
                                   std::to_string(kCallsEach) + ": \"" + ports[i].trace() + "\"\n" + done);
        }
    }
    return Result::passed();
}

Result portTakenFromRecordEachCall(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return Result::finding(why);
    }
    constexpr char kDone[] =
        "on record 1, from the host's thread: beginEntryMode1 with the first port lent, then the second "
        "port (keys \"4\") lent, readKey and endEntry";
    context.tell(kDone);
    ScriptedPort first(keys(""));
    ScriptedPort second(keys("4"));
    first.attachTo(*record);
    record->beginEntryMode1(record);
    second.attachTo(*record);
    const char key = record->readKey(record);
    record->endEntry(record);
    const std::string seen = "the first port saw \"" + first.trace() + "\", the second \"" + second.trace() +
                             "\", want \"open(0) write(82) flush\" and \"read(1,999) write(83) close\"";
    // beginEntryMode1 makes three calls; any later one on the first port
    // came from an operation that kept it.
    if (first.calls().size() > 3) {
        return Result::finding("an operation used the port of an earlier call\n" + seen + "\n" + kDone);
    }
    if (first.trace() != "open(0) write(82) flush" || second.trace() != "read(1,999) write(83) close" ||
        key != '4') {
        return Result::finding(
            seen + (key != '4' ? "\nreadKey returned 0x" + hexByte(key) + ", want 0x34" : "") + "\n" + kDone);
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance
