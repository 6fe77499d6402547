// Key scripts and the keyboard decoder of the keypad simulator.

#include <gtest/gtest.h>

#include <utility>

#include <string>
#include <vector>

#include "host/process/interruption.h"
#include "host/simulator/key_script.h"
#include "host/simulator/terminal_keys.h"

namespace dorvelnix::host {
namespace {

using std::chrono::milliseconds;

std::string bytesOf(const KeyScript &script) {
    std::string bytes;
    for (const ScriptedKey &key : script.keys) {
        bytes += key.byte;
    }
    return bytes;
}

TEST(KeyScriptTest, ReadsDigitsNamesAndBytes) {
    struct Case {
        const char *script;
        std::string bytes;
    };
    // The literals are split because a hex escape takes every hex digit after it: "\x021a2b" would
    // be one escape, too large for a char. A space between keys is skipped, so "1 2 <0x02><0x62>"
    // gives four bytes.
    const Case cases[] = {
        {"1234<enter>", "1234\r"},
        {"12<clear>56<enter>", "12\b56\r"},
        {"1<end-etx>", "1\x03"},
        {"<skip-stx>1<skip-a>2<end-b>",
         "\x02"
         "1a2b"},
        {"1 2 <0x02><0x62>",
         "12\x02"
         "b"},
        {"", ""},
    };
    for (const Case &c : cases) {
        const KeyScript script = parseKeyScript(c.script);
        EXPECT_EQ(script.error, "") << c.script;
        EXPECT_EQ(bytesOf(script), c.bytes) << c.script;
    }
}

TEST(KeyScriptTest, AHangUpIsAStepOfItsOwnWithItsPause) {
    // A wait belongs to the step that follows it, here the hang-up, so the 30 ms stand on keys[1]
    // and the script has three steps, not four.
    const KeyScript script = parseKeyScript("1<wait:30><hangup>2");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.keys.size(), 3u);
    EXPECT_FALSE(script.keys[0].hangUp);
    EXPECT_TRUE(script.keys[1].hangUp);
    EXPECT_EQ(script.keys[1].pauseBefore, milliseconds(30));
    EXPECT_FALSE(script.keys[2].hangUp);
}

TEST(KeyScriptTest, WaitsAddUpBeforeTheNextKey) {
    // 200 + 50 gives 250 ms on the 2; that key uses the sum up, so the Enter after it starts again
    // from 0.
    const KeyScript script = parseKeyScript("1<wait:200><wait:50>2<enter>");
    ASSERT_EQ(script.keys.size(), 3u);
    EXPECT_EQ(script.keys[0].pauseBefore, milliseconds(0));
    EXPECT_EQ(script.keys[1].pauseBefore, milliseconds(250));
    EXPECT_EQ(script.keys[2].pauseBefore, milliseconds(0));
}

TEST(KeyScriptTest, RejectsWhatItDoesNotKnow) {
    struct Case {
        const char *script;
        const char *error;
    };
    // Positions count from 1, so the x of "12x" is at 3. A name runs to the first '>': in
    // "<clear8642<enter>" it is "clear8642<enter", and its four digits come out as four stars.
    const Case cases[] = {
        {"12x", "unexpected character at position 3"},
        {"1<enter", "unterminated '<' at position 2"},
        {"<ok>", "unknown key <ok>"},
        // The script may hold the entry: no digit of it in the error, no
        // byte of it raw.
        {"<clear8642<enter>", "unknown key <clear****<enter> at position 1"},
        {"<\x1b]0;pwn\x07>", "unknown key <\\x1b]*;pwn\\x07>"},
        {"12<cancel>", "no key cancels an entry; 0x03 is <end-etx>"},
        {"<0x123>", "bad byte"},
        {"<0xzz>", "bad byte"},
        {"<wait:>", "bad wait"},
        {"<wait:60001>", "bad wait"},
        {"<wait:-5>", "bad wait"},
    };
    for (const Case &c : cases) {
        const KeyScript script = parseKeyScript(c.script);
        EXPECT_NE(script.error.find(c.error), std::string::npos) << c.script << ": " << script.error;
    }
}

TEST(KeyScriptTest, NamesControlKeysByWhatTheyDo) {
    const std::pair<char, const char *> named[] = {
        {'\r', "<enter>"}, {'\x03', "<end-etx>"},  {'b', "<end-b>"},
        {'\b', "<clear>"}, {'\x02', "<skip-stx>"}, {'a', "<skip-a>"},
    };
    // Goes from byte to name, then through the parser back to the same byte. Enter ends an entry
    // although its name does not begin with "<end", hence the extra test for '\r'.
    for (const auto &[byte, name] : named) {
        EXPECT_EQ(controlKeyName(byte), name);
        EXPECT_EQ(parseKeyScript(name).keys.at(0).byte, byte) << name;
        EXPECT_EQ(endsEntry(byte), std::string(name).rfind("<end", 0) == 0 || byte == '\r') << name;
    }
    EXPECT_EQ(controlKeyName('7'), std::nullopt);
    EXPECT_EQ(controlKeyName('\xff'), std::nullopt);
}

// The keypad bytes typed, with each interruption as "<SIGNAL N>".
std::string decode(const std::string &typed, bool escapeTimesOut = false) {
    TerminalKeyDecoder decoder;
    std::string keys;
    // The decoder keeps its place in an escape sequence between calls, so one decoder must take
    // the whole string, byte by byte.
    for (const char c : typed) {
        const Typed made = decoder.feed(c);
        if (made.kind == Typed::Kind::Key) {
            keys += made.key;
        } else if (made.kind == Typed::Kind::Interrupt) {
            keys += "<SIGNAL " + std::to_string(made.signal) + ">";
        }
    }
    if (escapeTimesOut) {
        decoder.escapeTimedOut();
    }
    return keys;
}

TEST(TerminalKeyDecoderTest, MapsTheKeyboardToKeypadBytes) {
    EXPECT_EQ(decode("12\x7f"
                     "3\r"),
              "12\b3\r");
    EXPECT_EQ(decode("4\b5\n"), "4\b5\r");
    EXPECT_EQ(decode("a#*x6"), "6");
    // End in each terminal's spelling ends as 0x03; b, small or capital,
    // ends as the pad's b; Ctrl-End and Shift-End do nothing.
    EXPECT_EQ(decode("1\x1b[F2\x1bOF3\x1b[4~4\x1b[8~5\x1b[1;5F\x1b[14~"),
              "1\x03"
              "2\x03"
              "3\x03"
              "4\x03"
              "5");
    EXPECT_EQ(decode("bB"), "bb");
    // Arrow and function keys, and Esc itself, type nothing.
    EXPECT_EQ(decode("\x1b[A7\x1bOP8\x1b[15~9"), "789");
    // An Esc at the end types nothing, whether its time-out has passed or it still waits for the
    // rest of a sequence.
    EXPECT_EQ(decode("1\x1b", true), "1");
    EXPECT_EQ(decode("1\x1b", false), "1");
    // Delete clears as Backspace does; Ctrl-Delete and Insert do nothing;
    // the keypad's Enter and digits in its own codes are Enter and digits.
    EXPECT_EQ(decode("12\x1b[3~3\x1b[3;5~\x1b[2~"), "12\b3");
    EXPECT_EQ(decode("\x1bOq\x1bOp\x1bOM"), "10\r");
}

TEST(TerminalKeyDecoderTest, ControlCAndBackslashInterruptInAnyState) {
    // Ctrl-C sends 0x03, the byte that ends an entry on the keypad, yet typed here it is an
    // interrupt; the End key makes the keypad's 0x03.
    EXPECT_EQ(decode("12\x03"), "12<SIGNAL " + std::to_string(kSignalInterrupt) + ">");
    EXPECT_EQ(decode("\x1b\x03"), "<SIGNAL " + std::to_string(kSignalInterrupt) + ">");
    // The interrupt also drops the half-read sequence: the 5 after it comes out as a digit, not as
    // the rest of "\x1b[1".
    EXPECT_EQ(decode("\x1b[1\x1c"
                     "5"),
              "<SIGNAL " + std::to_string(kSignalQuit) + ">5");
}

}  // namespace
}  // namespace dorvelnix::host
