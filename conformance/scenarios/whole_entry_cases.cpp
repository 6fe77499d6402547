// The whole-entry cases: readPin in every mode, the key bytes, the buffer's
// limit, failing port operations and the module's time-out.
#include <string>

#include "conformance/scenarios/guarded_buffer.h"
#include "conformance/scenarios/protocol_cases.h"

namespace dorvelnix::conformance::steps {

// The read count given to entry() includes the byte that ends the entry: "1234\r" takes 5 reads
// for a result of 4. When the script runs out first, the failing read counts too, so "12" followed
// by a failure gives 3 reads, a result of -2 and "12" still in the buffer. The time-out rows put
// several steps on one record, because what they check is whether the value set by one entry
// carries over to the next; splitting them into separate rows would lose that.
std::vector<ProtocolCase> wholeEntryCases() {
    // 100 characters to store, then characters unlike any of them to drop:
    // a dropped one written anywhere into the buffer shows.
    std::string full;
    // The loop follows the buffer's constant, but the rows below spell out their counts, so a
    // change of capacity has to reach them as well: 101 is 100 stored and Enter, 151 adds the 50
    // dropped, and 105 is the full 100 followed by '#', 0x08, '1', '2' and Enter.
    for (int i = 0; i < static_cast<int>(GuardedBuffer::kCapacity); ++i) {
        // Repeats '0' to '9', so index 57 holds '7'. Neighbours differ, which makes a character
        // stored one place off visible. In the row that clears a full buffer, "12" replaces the
        // "01" at the front, so both new characters can be told from the old ones, and the rest
        // must still equal full from index 2.
        full += static_cast<char>('0' + i % 10);
    }
    // '#' is an ordinary entry character, unlike the skipped 0x02 and 'a', so only the limit can
    // keep it out. Without that limit the fifty would land at indexes 100 to 149, or overwrite
    // digits if the index wrapped or stuck at the end.
    const std::string dropped(50, '#');
    // The low-byte row catches a mode narrowed to one byte: 257 is 0x101 and would pass for 1, 267
    // is 0x10b and would pass for 11, -234 is 0xff16 and would pass for 22. Its closing mode 1
    // step, still at 60, shows that none of them raised the time-out. In the clear row 0x08 resets
    // only the count, so "123\b45\r" returns 2 and leaves "453", the 3 being a leftover. Literals
    // are split after \x1b and \x02 because a following 'A' or digit would be taken into the hex
    // escape.
    return {
        {"whole-entry/mode-1",
         "mode 1 starts with 0x82 and reads until Enter",
         {readPin(1, keys("1234\r"), 4, "1234", entry("82", 5))}},
        {"whole-entry/mode-2",
         "mode 2 starts with 0x81",
         {readPin(2, keys("56\r"), 2, "56", entry("81", 3))}},
        {"whole-entry/mode-11",
         "mode 11 starts with 0x82 and reads with the long time-out",
         {readPin(11, keys("7b"), 1, "7", entry("82", 2, 999))}},
        {"whole-entry/mode-22",
         "mode 22 starts with 0x81 and reads with the long time-out",
         {readPin(22, keys("\x03"), 0, "", entry("81", 1, 999))}},
        {"whole-entry/mode-0",
         "mode 0 sends no start command",
         {readPin(0, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"whole-entry/mode-3",
         "mode 3 sends no start command",
         {readPin(3, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"whole-entry/mode-12",
         "mode 12 sends no start command",
         {readPin(12, keys("9\r"), 1, "9", entry(nullptr, 2))}},
        {"whole-entry/negative-modes",
         "a negative mode sends no start command",
         {readPin(-1, keys("9\r"), 1, "9", entry(nullptr, 2)),
          readPin(-32768, keys("\r"), 0, "", entry(nullptr, 1))}},
        {"whole-entry/first-byte-03",
         "0x03 as the first byte ends an empty entry",
         {readPin(1, keys("\x03"), 0, "", entry("82", 1))}},
        {"whole-entry/first-byte-0d",
         "0x0d as the first byte ends an empty entry",
         {readPin(1, keys("\r"), 0, "", entry("82", 1))}},
        {"whole-entry/first-byte-b",
         "'b' as the first byte ends an empty entry",
         {readPin(1, keys("b"), 0, "", entry("82", 1))}},
        {"whole-entry/skipped-bytes",
         "0x02 and 'a' are neither stored nor counted",
         {readPin(1,
                  keys("\x02"
                       "1a2\x02\x02"
                       "3aa\r"),
                  3, "123", entry("82", 10))}},
        {"whole-entry/clear",
         "0x08 discards what was typed; later characters start again at position 0",
         {readPin(1, keys("123\b45\r"), 2, "453", entry("82", 7))}},
        {"whole-entry/entry-characters",
         "every other byte is an entry character, 0x00 and command bytes included",
         {readPin(1,
                  keys(bytes("\x00\xff\x83\x81\x82\x1b"
                             "A\r")),
                  7,
                  bytes("\x00\xff\x83\x81\x82\x1b"
                        "A"),
                  entry("82", 8))}},
        {"whole-entry/capacity",
         "an entry stores at most 100 characters; the rest are read and dropped",
         {readPin(1, keys(full + dropped + "\r"), 100, full, entry("82", 151))}},
        {"whole-entry/exactly-100",
         "exactly 100 characters fill the buffer",
         {readPin(2, keys(full + "\r"), 100, full, entry("81", 101))}},
        {"whole-entry/clear-when-full",
         "0x08 after a full buffer starts the count again",
         {readPin(1, keys(full + "#\b12\r"), 2, "12" + full.substr(2), entry("82", 105))}},
        {"whole-entry/low-byte-modes",
         "modes whose low byte is a known mode send no start command and keep the time-out",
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
        {"whole-entry/open-fails",
         "open failing stops at once",
         {readPin(1, {-1, 0, "12\r", 0}, -1, "", "open(0)")}},
        {"whole-entry/open-fails-mode-22",
         "open failing in mode 22 stops at once",
         {readPin(22, {-5, 0, "12\r", 0}, -1, "", "open(0)")}},
        {"whole-entry/open-succeeds",
         "open returning 0 or more counts as success",
         {readPin(1, {0, 0, "1\r", 0}, 1, "1", entry("82", 2)),
          readPin(1, {5, 0, "2\r", 0}, 1, "2", entry("82", 2))}},
        {"whole-entry/read-returns-0",
         "a read returning 0 abandons the entry; the end command is still sent",
         {readPin(1, {0, 0, "12", 0}, -2, "12", entry("82", 3))}},
        {"whole-entry/read-returns-2",
         "a read returning 2 is a failure",
         {readPin(2, {0, 0, "12", 2}, -2, "12", entry("81", 3))}},
        {"whole-entry/read-negative",
         "a negative read result is a failure",
         {readPin(1, {0, 0, "", -1}, -2, "", entry("82", 1))}},
        {"whole-entry/close-ignored",
         "the result of close is ignored",
         {readPin(1, {0, -7, "42\r", 0}, 2, "42", entry("82", 3))}},
        {"whole-entry/time-out",
         "the time-out is 60 until a long-wait entry, then 999 in every mode",
         {readPin(1, keys("\r"), 0, "", entry("82", 1, 60)),
          readPin(11, keys("\r"), 0, "", entry("82", 1, 999)),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 999)),
          readPin(2, keys("\r"), 0, "", entry("81", 1, 999)),
          readPin(0, keys("\r"), 0, "", entry(nullptr, 1, 999))}},
        {"whole-entry/long-wait-open-fails",
         "a long-wait entry whose open fails leaves the time-out at 60",
         {readPin(11, {-1, 0, "", 0}, -1, "", "open(0)"), readPin(22, {-1, 0, "", 0}, -1, "", "open(0)"),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}},
        {"whole-entry/long-wait-read-fails",
         "a long-wait entry whose read fails still raises the time-out",
         {readPin(22, {0, 0, "", 0}, -2, "", entry("81", 1, 999)),
          readPin(1, keys("\r"), 0, "", entry("82", 1, 999))}},
    };
}

}  // namespace dorvelnix::conformance::steps
