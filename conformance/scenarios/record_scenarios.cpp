#include "scenarios/record_scenarios.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "scenarios/guarded_buffer.h"
#include "scenarios/step.h"
#include "text/hex.h"

namespace dorvelnix::conformance {

using steps::entry;
using steps::GuardedBuffer;
using steps::keys;
using steps::newRecord;
using steps::readPin;
using steps::runStep;
using steps::Step;

std::string recordsAreDistinct(ScenarioContext &context) {
    std::string why;
    DeviceRecord *first = newRecord(context, why);
    DeviceRecord *second = first != nullptr ? newRecord(context, why) : nullptr;
    if (second == nullptr) {
        return why;
    }
    if (first == second) {
        return "two calls returned the same record";
    }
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
    if (first->getDeviceType() != type || second->getDeviceType() != type) {
        return "getDeviceType returns different pointers";
    }
    return {};
}
namespace {

// Each slot of the host's marked with a value of its own, so that a slot
// written, cleared or copied into another shows.
class HostSlotMarks {
public:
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
    static constexpr std::size_t kHostSlots = 1 + 5 + 4;

    void **slot(std::size_t i) const {
        if (i == 0) {
            return &record_.hostSlot0;
        }
        return i < 6 ? &record_.hostSlots2To6[i - 1] : &record_.hostSlots9To12[i - 6];
    }
    static std::size_t slotNumber(std::size_t i) { return i == 0 ? 0 : i < 6 ? i + 1 : i + 3; }
    static void *mark(std::size_t i) { return reinterpret_cast<void *>(std::uintptr_t{0x5a5a5a00u} + i); }

    DeviceRecord &record_;
};
}  // namespace

// After every kind of operation, succeeding or failing, the host's slots,
// the port handle and the port table are as the host left them.
std::string hostSlotsUntouched(ScenarioContext &context) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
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
        const HostSlotMarks marks(*record);
        ScriptedPort port(action.port);
        port.attachTo(*record);
        GuardedBuffer buffer;
        action.run(record, buffer.entry());
        std::string changed = marks.check();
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
        const std::string stepWhy = runStep(*record, step);
        if (stepWhy.empty()) {
            continue;
        }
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
                return std::string("a call for the ") + names[i] + " record came through the " +
                       names[1 - i] + " record's port table";
            }
        }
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
    second.attachTo(*record);
    const char key = record->readKey(record);
    record->endEntry(record);
    const std::string seen = "first port saw \"" + first.trace() + "\", second \"" + second.trace() + "\"";
    // beginEntryMode1 makes three calls; any later one on the first port
    // came from an operation that kept it.
    if (first.calls().size() > 3) {
        return "an operation used the port of an earlier call: " + seen;
    }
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
    std::vector<std::vector<DeviceRecord *>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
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
    if (std::find(all.begin(), all.end(), nullptr) != all.end()) {
        return "addDevice returned a null pointer";
    }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        DeviceRecord *record = all[i];
        if (i + 1 < all.size() && reinterpret_cast<std::uintptr_t>(record) + sizeof(DeviceRecord) >
                                      reinterpret_cast<std::uintptr_t>(all[i + 1])) {
            return "two records overlap";
        }
        if (record->hostSlot0 != record || record->hostSlots9To12[3] != record ||
            record->readPin == nullptr) {
            return "a record was changed by another thread's addDevice";
        }
    }
    return {};
}

}  // namespace dorvelnix::conformance
