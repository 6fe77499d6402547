// The model against the device contract's own examples: each operation's
// port calls, result and buffer, the time-out across a load, the records
// after every action, threads taking turns, a host acting inside a port
// call.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "conformance/model/predict.h"
#include "conformance/model/turn_order.h"
#include "conformance/text/hex.h"
#include "session_builder.h"

namespace dorvelnix::model {
namespace {

using namespace testing;

// The port calls of one action in trace notation, e.g.
// "open(0) write(82) flush read(1,60)x5 write(83) close"; "~" marks a
// read that may also use the short time-out.
std::string traceOf(const std::vector<Event> &events, int action) {
    std::vector<std::string> calls;
    for (const Event &event : events) {
        // A nested action has a number of its own, so its port calls do not appear in the trace of
        // the action around it.
        if (event.kind != EventKind::PortCall || event.action != action) {
            continue;
        }
        std::string call = portCallName(event.call);
        if (event.call == PortCallKind::Open) {
            call += "(" + std::to_string(event.argument) + ")";
        } else if (event.call == PortCallKind::Read) {
            // The mark is part of the text, so a read that may use either time-out is not folded
            // with one that may not: "read(1,60) read(1,~60)x2".
            call += "(" + std::to_string(event.argument) + "," + (event.eitherTimeout ? "~" : "") +
                    std::to_string(event.timeout) + ")";
        } else if (event.call == PortCallKind::Write) {
            call += "(" + conformance::hexBytes(event.bytes) + ")";
        }
        calls.push_back(call);
    }
    std::string trace;
    // Folds neighbours with equal text into one entry with a count. The header has no increment
    // because the body steps over the whole run, which is at least one long.
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t run = 1;
        while (i + run < calls.size() && calls[i + run] == calls[i]) {
            ++run;
        }
        trace += (trace.empty() ? "" : " ") + calls[i] + (run > 1 ? "x" + std::to_string(run) : "");
        i += run;
    }
    return trace;
}

// Gives the first return of that action. When there is none the test is marked as failed, but a
// static empty event is still returned, so the reference stays valid and the caller's further
// expectations can run.
const Event &returnOf(const std::vector<Event> &events, int action) {
    for (const Event &event : events) {
        if (event.kind == EventKind::Returned && event.action == action) {
            return event;
        }
    }
    static const Event none;
    ADD_FAILURE() << "action " << action << " never returned";
    return none;
}

// The buffer a readPin with `fill` should leave: its prior content with
// `stored` over the start.
std::string bufferWith(std::uint32_t fill, const std::string &stored) {
    std::string buffer = filled(fill, kGuardedBufferSize);
    // The stored bytes go in behind the leading guard bytes and replace as many as they bring, so
    // the length stays the same. Comparing the whole string therefore also checks the guards and
    // the rest of the buffer.
    buffer.replace(kGuardBytes, stored.size(), stored);
    return buffer;
}

// One readPin with what it must do. `stored` can be longer than `result`, since bytes left over
// from before a clear remain in the buffer, and it is empty when nothing may be written.
struct WholeEntryCase {
    const char *name;
    Action readPin;
    std::string trace;
    std::int32_t result;
    std::string stored;  // over the start of the buffer's prior content
};

Action readPinWith(std::int16_t mode, const std::string &keys, ReadReply after = kReadPastScript,
                   std::int32_t open = 0) {
    Action action = readPin(0, mode, keys);
    // Replaces the port replies set by the builder, so that a case can choose the reply that
    // follows the keys and the answer to open.
    action.port.reads = keyReads(keys, after);
    action.port.opens = {open};
    return action;
}

// Repeats ten consecutive characters ten times: from '0' it gives 0123456789 over and over.
// Neighbouring bytes differ, so a shift by one place would show.
std::string hundred(char from) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += static_cast<char>(from + i % 10);
    }
    return text;
}

class WholeEntry : public ::testing::TestWithParam<WholeEntryCase> {};

TEST_P(WholeEntry, CallsResultAndBuffer) {
    const WholeEntryCase &c = GetParam();
    // Actions are numbered from 0 in session order, so addDevice is 0 and the readPin under test
    // is 1.
    const std::vector<Event> events = predictSession(sessionOf({addDevice(0), c.readPin}));
    EXPECT_EQ(traceOf(events, 1), c.trace);
    const Event &returned = returnOf(events, 1);
    EXPECT_EQ(returned.value, c.result);
    EXPECT_EQ(returned.bytes, bufferWith(c.readPin.fill, c.stored));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WholeEntryCase. Failures then name the case instead of dumping its bytes.
void PrintTo(const WholeEntryCase &testCase, std::ostream *out) { *out << testCase.name; }

// The name becomes part of the test's name, so it must be unique in the suite and made of letters,
// digits or underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &testCase) {
    return testCase.param.name;
}

// The key that ends an entry is read but not stored: "1234\r" takes five reads and returns 4. A
// clear resets the count without erasing: after "123\b45\r" the buffer starts with 453 and the
// result is 2. Characters beyond a hundred are read and dropped, so 150 and the ending key take
// 151 reads. Only a negative open fails, with -1 and no further call; a failed read gives -2,
// keeps what was stored and still closes the port. The literal after \x02 is split so that the 3
// does not join the escape.
INSTANTIATE_TEST_SUITE_P(
    Contract, WholeEntry,
    ::testing::Values(
        WholeEntryCase{"mode1", readPinWith(1, "1234\r"),
                       "open(0) write(82) flush read(1,60)x5 write(83) close", 4, "1234"},
        WholeEntryCase{"mode2", readPinWith(2, "56\x03"),
                       "open(0) write(81) flush read(1,60)x3 write(83) close", 2, "56"},
        WholeEntryCase{"mode11", readPinWith(11, "7b"),
                       "open(0) write(82) flush read(1,999)x2 write(83) close", 1, "7"},
        WholeEntryCase{"mode22", readPinWith(22, "8\r"),
                       "open(0) write(81) flush read(1,999)x2 write(83) close", 1, "8"},
        WholeEntryCase{"mode3", readPinWith(3, "9\r"), "open(0) flush read(1,60)x2 write(83) close", 1, "9"},
        WholeEntryCase{"mode0", readPinWith(0, "\r"), "open(0) flush read(1,60) write(83) close", 0, ""},
        WholeEntryCase{"negativeMode", readPinWith(-1, "\r"), "open(0) flush read(1,60) write(83) close", 0,
                       ""},
        WholeEntryCase{"lowByteOfAKnownMode", readPinWith(267, "\r"),
                       "open(0) flush read(1,60) write(83) close", 0, ""},
        WholeEntryCase{"clearKeepsTheBytesBeyond", readPinWith(1, "123\b45\r"),
                       "open(0) write(82) flush read(1,60)x7 write(83) close", 2, "453"},
        WholeEntryCase{"skippedBytes",
                       readPinWith(1,
                                   "1a2\x02"
                                   "3\r"),
                       "open(0) write(82) flush read(1,60)x6 write(83) close", 3, "123"},
        WholeEntryCase{"nulIsACharacter", readPinWith(1, std::string("\0\r", 2)),
                       "open(0) write(82) flush read(1,60)x2 write(83) close", 1, std::string(1, '\0')},
        WholeEntryCase{"hundredFiftyKeepsTheFirstHundred",
                       readPinWith(1, hundred('0') + std::string(50, '#') + "\r"),
                       "open(0) write(82) flush read(1,60)x151 write(83) close", 100, hundred('0')},
        WholeEntryCase{"fullThenClearThenTwo", readPinWith(1, hundred('0') + "\bAB\r"),
                       "open(0) write(82) flush read(1,60)x104 write(83) close", 2,
                       "AB" + hundred('0').substr(2)},
        WholeEntryCase{"openFails", readPinWith(1, "1\r", kReadPastScript, -5), "open(0)", -1, ""},
        WholeEntryCase{"openMinimumFails", readPinWith(11, "1\r", kReadPastScript, INT32_MIN), "open(0)", -1,
                       ""},
        WholeEntryCase{"openPositiveIsSuccess", readPinWith(1, "\r", kReadPastScript, 5),
                       "open(0) write(82) flush read(1,60) write(83) close", 0, ""},
        WholeEntryCase{"readZeroAfterCharacters", readPinWith(1, "12", {0, 0, false}),
                       "open(0) write(82) flush read(1,60)x3 write(83) close", -2, "12"},
        WholeEntryCase{"readTwoStoringAByte", readPinWith(1, "3", {2, '9', true}),
                       "open(0) write(82) flush read(1,60)x2 write(83) close", -2, "3"},
        WholeEntryCase{"readNegative", readPinWith(2, "", {-1, 0, false}),
                       "open(0) write(81) flush read(1,60) write(83) close", -2, ""}),
    caseName<WholeEntryCase>);

TEST(Stepwise, BeginsReadKeyAndEndEntry) {
    Action begin1 = operation(ActionKind::BeginEntryMode1, 0);
    Action begin2 = operation(ActionKind::BeginEntryMode2, 0);
    Action failedBegin = operation(ActionKind::BeginEntryMode2, 0);
    failedBegin.port.opens = {-5};
    // The byte 0xff must come back as 255, not as a negative number.
    Action key = operation(ActionKind::ReadKey, 0, {{1, 0xff, false}});
    // The port answers 2 and stores a byte, yet readKey must return 0: only a result of 1 delivers
    // a key.
    Action failedKey = operation(ActionKind::ReadKey, 0, {{2, 0x41, true}});
    Action ending = operation(ActionKind::ReadKey, 0, {{1, 0x0d, false}});
    Action end = operation(ActionKind::EndEntry, 0);
    // endEntry hands on what close answered, so -5 is expected as its value. A begin does not do
    // so: its failed open also answers -5, but it returns -1.
    end.port.closes = {-5};
    const std::vector<Event> events =
        predictSession(sessionOf({addDevice(0), begin1, begin2, failedBegin, key, failedKey, ending, end}));
    EXPECT_EQ(traceOf(events, 1), "open(0) write(82) flush");
    EXPECT_EQ(traceOf(events, 2), "open(0) write(1b 45 81) flush");
    EXPECT_EQ(traceOf(events, 3), "open(0)");
    EXPECT_EQ(traceOf(events, 4), "read(1,999)");
    EXPECT_EQ(traceOf(events, 7), "write(83) close");
    // Entry 0 belongs to action 1, because action 0 is the addDevice.
    const std::vector<std::int32_t> results = {0, 0, -1, 0xff, 0, 0x0d, -5};
    for (int action = 1; action <= 7; ++action) {
        EXPECT_EQ(returnOf(events, action).value, results[static_cast<std::size_t>(action - 1)]) << action;
    }
}

TEST(Timeout, RaisedByTheFirstLongWaitEntryThatOpenedUntilTheLibraryIsLoadedAgain) {
    Action failedLongWait = readPin(0, 11, "1\r");
    // A long-wait entry whose open fails must not raise the time-out, which the mode 1 entry
    // straight after it shows by still reading with 60.
    failedLongWait.port.opens = {-1};
    const std::vector<Event> events = predictSession(sessionOf({
        addDevice(0),
        readPin(0, 1, "\r"),
        failedLongWait,
        readPin(0, 1, "\r"),
        operation(ActionKind::ReadKey, 0, {{1, '5', false}}),
        readPin(0, 11, "\r"),
        readPin(0, 1, "\r"),
        readPin(0, 2, "\r"),
        reload(),
        addDevice(1),
        readPin(1, 1, "\r"),
    }));
    // Action 5 is the first long-wait entry that opens. From there on even modes 1 and 2 read with
    // 999, although they read with 60 before.
    const std::vector<std::string> traces = {
        "open(0) write(82) flush read(1,60) write(83) close",
        "open(0)",
        "open(0) write(82) flush read(1,60) write(83) close",
        "read(1,999)",
        "open(0) write(82) flush read(1,999) write(83) close",
        "open(0) write(82) flush read(1,999) write(83) close",
        "open(0) write(81) flush read(1,999) write(83) close",
    };
    for (int action = 1; action <= 7; ++action) {
        EXPECT_EQ(traceOf(events, action), traces[static_cast<std::size_t>(action - 1)]) << action;
    }
    // Action 8 is the reload and action 9 adds a device again, so this is the first entry after
    // the load, and it is back at 60.
    EXPECT_EQ(traceOf(events, 10), "open(0) write(82) flush read(1,60) write(83) close");
    EXPECT_EQ(events.back().kind, EventKind::Unloaded);
    // The final unload is numbered one past the last action, which is 10 here.
    EXPECT_EQ(events.back().action, 11);
}

TEST(Records, HeldWithTheirPortsAfterEveryAction) {
    const std::vector<Event> events = predictSession(sessionOf(
        {addDevice(0, 1, 2), addDevice(1, 3, 0), attach(0, 2, 1), readPin(0, 1, "\r"), deviceType(1)}));
    // The pointers refer into `events`, which is not changed after this and outlives them.
    std::vector<const Event *> records;
    for (const Event &event : events) {
        if (event.kind == EventKind::Records) {
            records.push_back(&event);
        }
    }
    // One snapshot follows each of the five actions, so index i holds the state after action i.
    // These checks are assertions that stop the test, because the lines below index into the
    // lists.
    ASSERT_EQ(records.size(), 5u);
    ASSERT_EQ(records[0]->records.size(), 1u);
    ASSERT_EQ(records[4]->records.size(), 2u);
    EXPECT_EQ(records[1]->records[0].handle, 1);
    // The attach moved record 0 from handle 1 and table 2 to handle 2 and table 1.
    EXPECT_EQ(records[2]->records[0].handle, 2);
    EXPECT_EQ(records[2]->records[0].table, 1);
    EXPECT_EQ(records[4]->records[1].handle, 3);
    // Each record was filled with its own pattern when added, 1 for the first and 2 for the
    // second. Finding both whole at the end means that no action changed the host's bytes.
    EXPECT_EQ(records[4]->records[0].hostBytes, filled(1, records[4]->records[0].hostBytes.size()));
    EXPECT_EQ(records[4]->records[1].hostBytes, filled(2, records[4]->records[1].hostBytes.size()));
    // The readPin's calls go to the port the record holds when it starts.
    for (const Event &event : events) {
        if (event.kind == EventKind::PortCall) {
            EXPECT_EQ(event.handle, 2);
            EXPECT_EQ(event.table, 1);
        }
        if (event.kind == EventKind::DeviceType) {
            EXPECT_EQ(event.bytes, "pin");
            EXPECT_EQ(event.value, 0);
        }
    }
}

// Thread 1 reads in mode 1 while thread 2 raises the time-out: thread 1's
// reads after the raise may use either; thread 3 starts after it and reads
// with the long one.
TEST(Parallel, ThreadsTakeTurnsAtPortCallsAndOverlapTheRaise) {
    // The devices are actions 0 to 2 and the parallel one is 3, so its threads are 4, 5 and 6.
    // Each turn lets a thread make one port call: four take thread 0 through open, write, flush
    // and its first read, two take thread 1 through open and write, and two more give thread 0 its
    // remaining reads.
    const Session session = sessionOf({
        addDevice(0, 0),
        addDevice(1, 1),
        addDevice(2, 2),
        parallel({readPin(0, 1, "12\r"), readPin(1, 11, "\r"), readPin(2, 2, "\r")},
                 {0, 0, 0, 0, 1, 1, 0, 0, 2}),
    });
    const std::vector<Event> events = predictSession(session);
    // The first read came before thread 1 opened its port in mode 11 and is surely 60. The other
    // two came after, while both entries were running, and may use either.
    EXPECT_EQ(traceOf(events, 4), "open(0) write(82) flush read(1,60) read(1,~60)x2 write(83) close");
    EXPECT_EQ(traceOf(events, 5), "open(0) write(82) flush read(1,999) write(83) close");
    EXPECT_EQ(traceOf(events, 6), "open(0) write(81) flush read(1,999) write(83) close");
    // The first turns in order: thread 1 to its first read, thread 2 to
    // its write of the start command (past the raise).
    std::vector<int> order;
    for (const Event &event : events) {
        if (event.kind == EventKind::PortCall) {
            order.push_back(event.action);
        }
    }
    const std::vector<int> first = {4, 4, 4, 4, 5, 5, 4, 4};
    // Only the eight calls named above are compared in order; the traces cover each thread's later
    // calls.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 8), first);
}

// The turns a session names, skipping threads that have finished; then the
// threads still running in order, from the one after the last that ran.
TEST(Parallel, TurnsAsNamedThenInOrderFromTheLastThatRan) {
    const std::vector<std::uint8_t> turns = {1, 4, 0};
    // A turn is taken modulo the number of threads, so with three threads 4 means 4 - 3 = 1.
    TurnOrder order(turns, 3);
    std::vector<bool> finished(3, false);
    EXPECT_EQ(order.next(finished), 1);
    EXPECT_EQ(order.next(finished), 1);  // 4 names thread 1 of 3
    finished[0] = true;
    EXPECT_EQ(order.next(finished), 2);  // the turn of thread 0, finished, is skipped
    // The named turns are used up, so the order goes on from thread 2, the last that ran: thread 0
    // has finished, which leaves 1.
    EXPECT_EQ(order.next(finished), 1);
    EXPECT_EQ(order.next(finished), 2);
    finished[1] = finished[2] = true;
    // -1 tells the caller that no thread is left to run.
    EXPECT_EQ(order.next(finished), -1);

    const std::vector<std::uint8_t> none;
    TurnOrder unnamed(none, 3);
    const std::vector<bool> running(3, false);
    // Without named turns or an earlier thread to follow, the order starts at thread 0.
    EXPECT_EQ(unnamed.next(running), 0);
    EXPECT_EQ(unnamed.next(running), 1);
}

TEST(Nested, HostActionsRunInsideThePortCallBeforeItReturns) {
    Action outer = readPin(0, 1, "12\r");
    Nested inside;
    inside.call = PortCallKind::Read;
    // Counts the outer action's reads from 0, so this runs inside its second read.
    inside.index = 1;
    inside.action = readPin(1, 22, "\r");
    outer.nested.push_back(inside);
    Nested type;
    type.call = PortCallKind::Read;
    // Added after the other but runs before it, because the index of the call decides when a
    // nested action runs. The numbers follow the list instead, so the readPin is 3 and this one is
    // 4.
    type.index = 0;
    type.action = deviceType(1);
    outer.nested.push_back(type);
    const std::vector<Event> events = predictSession(sessionOf({addDevice(0, 0), addDevice(1, 1), outer}));
    // Numbered depth first: the outer readPin 2, its nested readPin 3, the
    // device type 4.
    EXPECT_EQ(traceOf(events, 2), "open(0) write(82) flush read(1,60)x2 read(1,~60) write(83) close");
    EXPECT_EQ(traceOf(events, 3), "open(0) write(81) flush read(1,999) write(83) close");
    std::vector<EventKind> kinds;
    bool seenFirstRead = false;
    for (const Event &event : events) {
        if (event.action == 2 && event.call == PortCallKind::Read) {
            seenFirstRead = true;
        }
        // Takes three events from the outer action's first read on. The call itself comes first,
        // then the nested getDeviceType, then the records after it, all ahead of the outer
        // action's next port call.
        if (seenFirstRead && kinds.size() < 3) {
            kinds.push_back(event.kind);
        }
    }
    EXPECT_EQ(kinds,
              (std::vector<EventKind>{EventKind::PortCall, EventKind::DeviceType, EventKind::Records}));
}

}  // namespace
}  // namespace dorvelnix::model
