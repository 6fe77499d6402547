// Every comparison of the verdict: an event the model wants, changed in one
// field, fails with that comparison and no other; unchanged, it passes.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "conformance/model/keypad_protocol.h"
#include "conformance/model/session.h"
#include "conformance/model/verdict.h"

namespace dorvelnix::model {
namespace {

// Checks compareEvents with a table of cases, each pairing a wanted event with one change and the
// comparison that must report it. The portCall and ofKind helpers build the wanted events, already
// filled with the values a case needs to disturb. The parameterised test first compares the event
// with itself, then changes a copy and looks at the difference that comes back. A separate test
// covers a read that may use either of two timeouts, where the right answer is no difference.
Event portCall(PortCallKind call) {
    Event event;
    event.kind = EventKind::PortCall;
    event.action = 3;
    event.call = call;
    event.handle = 1;
    event.table = 2;
    if (call == PortCallKind::Read) {
        event.argument = 1;
        event.timeout = kShortTimeout;
    }
    // The count agrees with the one byte held in bytes. The writeCount case can then change the
    // count to 3 with the same bytes, and writeBytes can swap the byte with the count still 1.
    if (call == PortCallKind::Write) {
        event.argument = 1;
        event.bytes = "\x82";
    }
    return event;
}

// Kinds that fall to the default branch, such as RecordAdded and Unloaded, keep the default value
// of Event. Their cases therefore bring the problem in by setting value themselves.
Event ofKind(EventKind kind) {
    Event event;
    event.kind = kind;
    event.action = 4;
    switch (kind) {
        case EventKind::Returned:
            event.value = 2;
            // The text spans the guard bytes on both sides as well as the buffer, so that the
            // cases can index kGuardBytes - 1 and kGuardBytes + kCapacity without leaving the
            // string.
            event.bytes = filled(9, kGuardedBufferSize);
            break;
        case EventKind::DeviceType:
            event.bytes = "pin";
            break;
        case EventKind::Records:
            // Two records let a case change one and leave the other as wanted, and let recordLost
            // drop the last while one remains. The host bytes are eight long, so index 7 in the
            // hostByte case is the last of them.
            event.records = {{0, 1, 2, std::string(8, 'h'), true}, {1, 3, 0, std::string(8, 'i'), true}};
            break;
        default:
            break;
    }
    return event;
}

// One row of the table. The change gets a copy of wanted and should touch a single field, or the
// row no longer shows which comparison noticed it.
struct VerdictCase {
    const char *name;
    Event wanted;
    std::function<void(Event &)> change;
    Comparison comparison;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, NamesTheComparisonThatFails) {
    const VerdictCase &c = GetParam();
    // Rules out a wanted event that already differs from itself, so the difference found below
    // comes from the change.
    EXPECT_FALSE(compareEvents(c.wanted, c.wanted).has_value());
    Event got = c.wanted;
    c.change(got);
    const std::optional<Difference> difference = compareEvents(c.wanted, got);
    // Must be an ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(difference.has_value());
    // Names are compared rather than enum values so that a failure prints readable text. The
    // std::string on one side makes this a comparison of characters, not of pointers.
    EXPECT_EQ(comparisonName(difference->comparison), std::string(comparisonName(c.comparison)))
        << difference->detail;
}

// XOR with a nonzero constant changes the byte whatever it held: 0x00 becomes 0x5a and 0x5a
// becomes 0x00. The position counts from the start of the guarded text, not of the buffer, and
// must lie inside bytes.
void setBufferByte(Event &event, std::size_t at) {
    event.bytes[at] = static_cast<char>(event.bytes[at] ^ 0x5a);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase.
void PrintTo(const VerdictCase &testCase, std::ostream *out) { *out << testCase.name; }

// The result becomes part of the test's name, so each case needs a unique name made of letters,
// digits or underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &testCase) {
    return testCase.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryComparison, Verdict,
    ::testing::Values(
        VerdictCase{"anotherCall", portCall(PortCallKind::Write),
                    [](Event &e) { e.call = PortCallKind::Flush; }, Comparison::CallOrder},
        VerdictCase{"anotherAction", portCall(PortCallKind::Close), [](Event &e) { e.action = 5; },
                    Comparison::CallOrder},
        VerdictCase{"outsideEveryOperation", portCall(PortCallKind::Close),
                    [](Event &e) { e.action = kNoAction; }, Comparison::CallOrder},
        VerdictCase{"returnedInsteadOfCalling", portCall(PortCallKind::Flush),
                    [](Event &e) { e.kind = EventKind::Returned; }, Comparison::CallOrder},
        VerdictCase{"handle", portCall(PortCallKind::Flush), [](Event &e) { e.handle = 0; },
                    Comparison::Handle},
        VerdictCase{"unlentHandle", portCall(PortCallKind::Open), [](Event &e) { e.handle = kUnknown; },
                    Comparison::Handle},
        VerdictCase{"table", portCall(PortCallKind::Read), [](Event &e) { e.table = 0; }, Comparison::Table},
        VerdictCase{"selector", portCall(PortCallKind::Open), [](Event &e) { e.argument = 1; },
                    Comparison::OpenSelector},
        VerdictCase{"readCount", portCall(PortCallKind::Read), [](Event &e) { e.argument = 0; },
                    Comparison::ReadCount},
        VerdictCase{"readTimeout", portCall(PortCallKind::Read), [](Event &e) { e.timeout = kLongTimeout; },
                    Comparison::ReadTimeout},
        VerdictCase{"eitherTimeoutIsNotAnyTimeout",
                    [] {
                        Event e = portCall(PortCallKind::Read);
                        e.eitherTimeout = true;
                        return e;
                    }(),
                    [](Event &e) { e.timeout = 1000; }, Comparison::ReadTimeout},
        VerdictCase{"writeCount", portCall(PortCallKind::Write), [](Event &e) { e.argument = 3; },
                    Comparison::WriteBytes},
        VerdictCase{"writeBytes", portCall(PortCallKind::Write), [](Event &e) { e.bytes = "\x83"; },
                    Comparison::WriteBytes},
        VerdictCase{"result", ofKind(EventKind::Returned), [](Event &e) { e.value = -2; },
                    Comparison::Result},
        VerdictCase{"firstBufferByte", ofKind(EventKind::Returned),
                    [](Event &e) { setBufferByte(e, kGuardBytes); }, Comparison::Buffer},
        VerdictCase{"lastBufferByte", ofKind(EventKind::Returned),
                    [](Event &e) { setBufferByte(e, kGuardBytes + kCapacity - 1); }, Comparison::Buffer},
        VerdictCase{"byteBeforeTheBuffer", ofKind(EventKind::Returned),
                    [](Event &e) { setBufferByte(e, kGuardBytes - 1); }, Comparison::Guards},
        VerdictCase{"byteAfterTheBuffer", ofKind(EventKind::Returned),
                    [](Event &e) { setBufferByte(e, kGuardBytes + kCapacity); }, Comparison::Guards},
        VerdictCase{"deviceTypeText", ofKind(EventKind::DeviceType), [](Event &e) { e.bytes = "pos"; },
                    Comparison::DeviceTypeText},
        VerdictCase{"deviceTypePointer", ofKind(EventKind::DeviceType), [](Event &e) { e.value = 1; },
                    Comparison::DeviceTypePointer},
        VerdictCase{"nullRecord", ofKind(EventKind::RecordAdded),
                    [](Event &e) { e.value = static_cast<std::int32_t>(RecordProblem::Null); },
                    Comparison::RecordGiven},
        VerdictCase{"overlappingRecord", ofKind(EventKind::RecordAdded),
                    [](Event &e) { e.value = static_cast<std::int32_t>(RecordProblem::Overlaps); },
                    Comparison::RecordGiven},
        VerdictCase{"nullOperation", ofKind(EventKind::RecordAdded),
                    [](Event &e) { e.value = static_cast<std::int32_t>(RecordProblem::NullOperation); },
                    Comparison::OperationSlots},
        VerdictCase{"otherOperations", ofKind(EventKind::RecordAdded),
                    [](Event &e) { e.value = static_cast<std::int32_t>(RecordProblem::OtherOperations); },
                    Comparison::OperationSlots},
        VerdictCase{"operationSlotChanged", ofKind(EventKind::Records),
                    [](Event &e) { e.records[1].operationsKept = false; }, Comparison::OperationSlots},
        VerdictCase{"portHandleSlot", ofKind(EventKind::Records),
                    [](Event &e) { e.records[1].handle = kUnknown; }, Comparison::PortSlots},
        VerdictCase{"portOpsSlot", ofKind(EventKind::Records), [](Event &e) { e.records[0].table = 1; },
                    Comparison::PortSlots},
        VerdictCase{"hostByte", ofKind(EventKind::Records), [](Event &e) { e.records[1].hostBytes[7] = 'x'; },
                    Comparison::HostBytes},
        VerdictCase{"recordLost", ofKind(EventKind::Records), [](Event &e) { e.records.pop_back(); },
                    Comparison::RecordGiven},
        VerdictCase{"recordGained", ofKind(EventKind::Records),
                    [](Event &e) { e.records.push_back({2, 0, 0, std::string(8, 'j'), true}); },
                    Comparison::RecordGiven},
        VerdictCase{"stillLoaded", ofKind(EventKind::Unloaded),
                    [](Event &e) { e.value = static_cast<std::int32_t>(Residence::StillLoaded); },
                    Comparison::Unloaded}),
    caseName<VerdictCase>);

// The long timeout is the same change that the readTimeout row expects to fail; here the flag
// makes it acceptable. The short one is then tried too, to show that the flag adds a value and
// does not replace the first.
TEST(Verdict, EitherTimeoutAcceptsBoth) {
    Event wanted = portCall(PortCallKind::Read);
    wanted.eitherTimeout = true;
    Event got = wanted;
    got.timeout = kLongTimeout;
    EXPECT_FALSE(compareEvents(wanted, got).has_value());
    got.timeout = kShortTimeout;
    EXPECT_FALSE(compareEvents(wanted, got).has_value());
}

}  // namespace
}  // namespace dorvelnix::model
