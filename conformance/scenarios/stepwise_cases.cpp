// The stepwise cases: both begins, readKey and endEntry, alone and in turn.
#include "conformance/scenarios/protocol_cases.h"

namespace dorvelnix::conformance::steps {

// Steps within a row share one record, so their order is part of the test, while rows cannot
// influence one another. The last row depends on this: a begin, a readKey, an endEntry and a
// second begin run before readPin, whose trace must still show reads with 60 and not the 999 that
// readKey passed to the port.
std::vector<ProtocolCase> stepwiseCases() {
    using Op = Operation;
    // In a brace-written port script the first number is what open returns, the second what close
    // returns, the string the bytes to read and the last number what a read gives once no byte is
    // left. So {0, 7, "", 0} makes endEntry return 7, and {0, 0, "", 2} makes readKey see a read
    // of 2 and return 0. An open of -5 is expected back as -1, which checks that the port's own
    // code is not passed on. bytes("\x00") is needed because a plain "\x00" would reach keys() as
    // an empty string.
    return {
        {"stepwise/begin-mode-1",
         "beginEntryMode1 opens, sends 0x82 and flushes",
         {stepwise(Op::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush")}},
        {"stepwise/begin-mode-2",
         "beginEntryMode2 opens, sends ESC 'E' 0x81 in one write and flushes",
         {stepwise(Op::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush")}},
        {"stepwise/begin-open-fails",
         "a begin whose open fails returns -1 and does nothing else",
         {stepwise(Op::BeginEntryMode1, {-5, 0, "", 0}, -1, "open(0)"),
          stepwise(Op::BeginEntryMode2, {-1, 0, "", 0}, -1, "open(0)")}},
        {"stepwise/begin-open-succeeds",
         "open returning 0 or more starts the entry",
         {stepwise(Op::BeginEntryMode1, {3, 0, "", 0}, 0, "open(0) write(82) flush"),
          stepwise(Op::BeginEntryMode2, {0, 0, "", 0}, 0, "open(0) write(1b 45 81) flush")}},
        {"stepwise/read-key",
         "readKey returns the byte read with the time-out 999",
         {stepwise(Op::ReadKey, keys("\xff"), 0xff, "read(1,999)"),
          stepwise(Op::ReadKey, keys("5"), '5', "read(1,999)")}},
        {"stepwise/read-key-control-bytes",
         "readKey passes control bytes on unchanged",
         {stepwise(Op::ReadKey, keys("\b"), 0x08, "read(1,999)"),
          stepwise(Op::ReadKey, keys("a"), 'a', "read(1,999)"),
          stepwise(Op::ReadKey, keys("\r"), 0x0d, "read(1,999)"),
          stepwise(Op::ReadKey, keys(bytes("\x00")), 0, "read(1,999)")}},
        {"stepwise/read-key-fails",
         "readKey returns 0 when the read does not report one byte",
         {stepwise(Op::ReadKey, {0, 0, "", 0}, 0, "read(1,999)"),
          stepwise(Op::ReadKey, {0, 0, "", 2}, 0, "read(1,999)"),
          stepwise(Op::ReadKey, {0, 0, "", -1}, 0, "read(1,999)")}},
        {"stepwise/end-entry",
         "endEntry sends 0x83 and returns the result of close",
         {stepwise(Op::EndEntry, {0, 7, "", 0}, 7, "write(83) close"),
          stepwise(Op::EndEntry, {0, -5, "", 0}, -5, "write(83) close"),
          stepwise(Op::EndEntry, {0, 0, "", 0}, 0, "write(83) close")}},
        {"stepwise/end-after-failed-begin",
         "endEntry after a failed begin still sends 0x83 and closes",
         {stepwise(Op::BeginEntryMode2, {-1, 0, "", 0}, -1, "open(0)"),
          stepwise(Op::EndEntry, {0, 0, "", 0}, 0, "write(83) close")}},
        {"stepwise/time-out-untouched",
         "stepwise operations leave the whole-entry time-out at 60",
         {stepwise(Op::BeginEntryMode1, keys(""), 0, "open(0) write(82) flush"),
          stepwise(Op::ReadKey, keys("1"), '1', "read(1,999)"),
          stepwise(Op::EndEntry, keys(""), 0, "write(83) close"),
          stepwise(Op::BeginEntryMode2, keys(""), 0, "open(0) write(1b 45 81) flush"),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}},
    };
}

}  // namespace dorvelnix::conformance::steps
