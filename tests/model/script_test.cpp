// The script a person reads of a failing session: each host action, the
// port's answers that differ from a working port's, and each event, as
// `check` prints them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conformance/model/event.h"
#include "conformance/sessions/script.h"
#include "session_builder.h"

namespace dorvelnix::sessions {
namespace {

using model::Action;
using model::ActionKind;
using model::Event;
using model::EventKind;
using model::PortCallKind;
using namespace model::testing;

// Pins the exact text in which actions, whole sessions and events are printed. The small builders
// make actions and events by hand, tables pair each with its expected line, and a loop compares
// them, so no session is run or predicted here. Indexes are held from 0 but printed from 1, for
// ports, tables, threads, turns and the reads that hold nested actions. Changing a word or a comma
// in the printed text means changing the literal here as well.
Action withPort(Action action, model::PortReplies port) {
    action.port = std::move(port);
    return action;
}

// `line` is the whole expected text, without the number and indentation that a session listing
// adds.
struct ActionCase {
    Action action;
    const char *line;
};

TEST(Script, EachActionInOneLine) {
    // Record 25 prints as Z, while 27 is past the letters and prints as R27. Successful reads next
    // to each other join into one quoted string, and a failed read breaks it: '4', a failure, then
    // '\r' gives two strings. A lone readKey byte prints in hex, but two print as a string. The
    // port lists are given as opens, closes, writes, flushes and reads, yet printed as open,
    // write, flush, close. Turns are taken modulo the threads: 0, 1, 2, 3 on two threads print as
    // 1 2 1 2.
    const ActionCase cases[] = {
        {addDevice(0, 1, 2), "A = addDevice(), on port 2 through table 3"},
        {attach(27, model::kUnknown, model::kUnknown),
         "R27 gets a handle the host did not lend through another table"},
        {attach(25, 0, 0), "Z gets port 1 through table 1"},
        {deviceType(1), "getDeviceType() through B"},
        {reload(), "unload the library and load it again"},
        {readPin(0, 11, "12\r"), "A.readPin(mode 11): keys \"12\\x0d\" then read -> 0"},
        {readPin(0, -3, "12"), "A.readPin(mode -3): keys \"12\" then read -> 0"},
        {operation(ActionKind::ReadPin, 0), "A.readPin(mode 0): read -> 0"},
        {operation(ActionKind::ReadPin, 0, {{1, '4', false}, {-1, 0xff, true}, {1, '\r', false}}),
         "A.readPin(mode 0): keys \"4\" then read -> -1 storing 0xff then keys \"\\x0d\""},
        {operation(ActionKind::ReadKey, 2, {{1, 0x42, false}}), "C.readKey(): key 0x42"},
        {operation(ActionKind::ReadKey, 2, {{1, '1', false}, {1, '2', false}}), "C.readKey(): keys \"12\""},
        {operation(ActionKind::ReadKey, 2, {{0, 0x07, false}}), "C.readKey(): read -> 0"},
        {operation(ActionKind::BeginEntryMode1, 3), "D.beginEntryMode1()"},
        {operation(ActionKind::BeginEntryMode2, 3), "D.beginEntryMode2()"},
        // A write may report 1 or 3 bytes, every other call 0: only other
        // answers are told, and then the whole list.
        {withPort(operation(ActionKind::EndEntry, 4), {{0, 0}, {0}, {1, 3}, {0}, {}}), "E.endEntry()"},
        {withPort(operation(ActionKind::EndEntry, 4), {{0, -1}, {2}, {1, 0}, {0, 5}, {}}),
         "E.endEntry(): open -> 0, -1; write -> 1, 0; flush -> 0, 5; close -> 2"},
        {withPort(operation(ActionKind::EndEntry, 4), {{1}, {}, {2}, {}, {}}),
         "E.endEntry(): open -> 1; write -> 2"},
        {parallel({readPin(0, 1, "1\r")}, {}), "on a thread other than the host's own:"},
        {parallel({readPin(0, 1, "1\r"), readPin(1, 1, "2\r")}, {}), "on 2 threads at once, each in order:"},
        {parallel({readPin(0, 1, "1\r"), readPin(1, 1, "2\r")}, {0, 1, 2, 3}),
         "on 2 threads at once, turns 1 2 1 2 (then each in order):"},
    };
    for (const ActionCase &each : cases) {
        EXPECT_EQ(describeAction(each.action), each.line);
    }
    // describeCall leaves out the port's answers, so the keys are gone here. An addDevice reads
    // the same either way.
    EXPECT_EQ(describeCall(readPin(0, 11, "12")), "A.readPin(mode 11)");
    EXPECT_EQ(describeCall(addDevice(0, 1, 2)), "A = addDevice(), on port 2 through table 3");
}

TEST(Script, ASessionNumbersItsActionsAndIndentsThreadsAndNestedOnes) {
    Action outer = readPin(0, 1, "12\r");
    // Index 1 is the second read, which the listing calls #2.
    outer.nested.push_back({PortCallKind::Read, 1, deviceType(0)});
    const model::Session session =
        sessionOf({addDevice(0), outer, parallel({readPin(0, 1, "\r"), deviceType(0)}, {1, 0})});
    // Only top-level actions are numbered. Threads and nested actions are indented below the
    // action that holds them, and every line, the last included, ends in a newline.
    EXPECT_EQ(describeSession(session),
              "  1. A = addDevice(), on port 1 through table 1\n"
              "  2. A.readPin(mode 1): keys \"12\\x0d\" then read -> 0\n"
              "       inside its read #2: getDeviceType() through A\n"
              "  3. on 2 threads at once, turns 2 1 (then each in order):\n"
              "       thread 1: A.readPin(mode 1): keys \"\\x0d\" then read -> 0\n"
              "       thread 2: getDeviceType() through A\n");
}

// Leaves the kind at its default, which the expected lines below take to be a port call. Handle 1
// prints as port 2, and the unknown table as "another table".
Event portCall(PortCallKind call, std::int32_t argument) {
    Event event;
    event.call = call;
    event.argument = argument;
    event.handle = 1;
    event.table = model::kUnknown;
    return event;
}

// What `value` means depends on the kind: a result for Returned, the number of a pointer for
// DeviceType, and an outcome code for RecordAdded and Unloaded.
Event ofKind(EventKind kind, std::int32_t value, std::string bytes = {}) {
    Event event;
    event.kind = kind;
    event.value = value;
    event.bytes = std::move(bytes);
    return event;
}

struct EventCase {
    Event event;
    const char *line;
};

TEST(Script, EachEventInOneLine) {
    Event read = portCall(PortCallKind::Read, 1);
    read.timeout = 60;
    // Copied after the time-out is set, so the two reads differ in the flag alone and print as
    // "60" and "60 or 999".
    Event either = read;
    either.eitherTimeout = true;
    Event written = portCall(PortCallKind::Write, 2);
    // With bytes present a write prints them in hex; the case with none falls back to its count.
    written.bytes = std::string("\x1b\x41", 2);
    Event records = ofKind(EventKind::Records, 0);
    // The first record has handle 0 and table 1 and prints as port 1 through table 2. The second
    // ends in false, which adds the remark about its operation slots.
    records.records = {{0, 0, 1, "", true}, {1, model::kUnknown, 0, "", false}};
    // For DeviceType -1 stands for a null pointer, 0 for the first pointer seen and 2 for pointer
    // #3. RecordAdded and Unloaded print their good outcome at 0 and a different complaint for
    // each other code. A newline in the returned text prints as \x0a, so the event stays on one
    // line.
    const EventCase cases[] = {
        {portCall(PortCallKind::Open, 7), "open(7) on port 2 through another table"},
        {read, "read(count 1, time-out 60) on port 2 through another table"},
        {either, "read(count 1, time-out 60 or 999) on port 2 through another table"},
        {portCall(PortCallKind::Write, 3), "write(count 3) on port 2 through another table"},
        {written, "write(1b 41) on port 2 through another table"},
        {portCall(PortCallKind::Flush, 0), "flush() on port 2 through another table"},
        {portCall(PortCallKind::Close, 0), "close() on port 2 through another table"},
        {ofKind(EventKind::Returned, -1), "returned -1"},
        {ofKind(EventKind::DeviceType, -1), "getDeviceType returned a null pointer"},
        {ofKind(EventKind::DeviceType, 0, "pin"), "getDeviceType returned \"pin\" (the first pointer)"},
        {ofKind(EventKind::DeviceType, 2, "pin\n"), "getDeviceType returned \"pin\\x0a\" (pointer #3)"},
        {ofKind(EventKind::RecordAdded, 0), "addDevice returned a record of its own"},
        {ofKind(EventKind::RecordAdded, 1), "addDevice returned a null pointer"},
        {ofKind(EventKind::RecordAdded, 2),
         "addDevice returned a record sharing bytes with one handed out before"},
        {ofKind(EventKind::RecordAdded, 3), "addDevice returned a record with a null operation slot"},
        {ofKind(EventKind::RecordAdded, 4),
         "addDevice returned a record whose operations differ from the first record's"},
        {records,
         "the host's records: A on port 1 through table 2; B on a handle the host did not lend through table "
         "1, "
         "its operation slots changed;"},
        {ofKind(EventKind::Unloaded, 0), "the library was unloaded"},
        {ofKind(EventKind::Unloaded, 1), "the library stayed loaded after its last handle was closed"},
        {ofKind(EventKind::Unloaded, 2), "the library could not be loaded again"},
    };
    for (const EventCase &each : cases) {
        EXPECT_EQ(describeEvent(each.event), each.line);
    }
}

}  // namespace
}  // namespace dorvelnix::sessions
