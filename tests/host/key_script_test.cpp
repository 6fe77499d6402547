// Key scripts and the keyboard decoder of the keypad simulator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_script.h"
#include "terminal_keys.h"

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
    const Case cases[] = {
        {"1234<enter>", "1234\r"},
        {"12<clear>56<enter>", "12\b56\r"},
        {"<cancel>", "\x03"},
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

TEST(KeyScriptTest, WaitsAddUpBeforeTheNextKey) {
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
    const Case cases[] = {
        {"12x", "unexpected character at position 3"},
        {"1<enter", "unterminated '<' at position 2"},
        {"<ok>", "unknown key <ok>"},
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

TEST(KeyScriptTest, NamesControlKeysOnly) {
    EXPECT_EQ(controlKeyName('\r'), "<enter>");
    EXPECT_EQ(controlKeyName('\b'), "<clear>");
    EXPECT_EQ(controlKeyName('\x03'), "<cancel>");
    EXPECT_EQ(controlKeyName('b'), "<0x62>");
    EXPECT_EQ(controlKeyName('7'), std::nullopt);
    EXPECT_EQ(controlKeyName('\xff'), std::nullopt);
}

std::string decode(const std::string &typed, bool escapeTimesOut = false) {
    TerminalKeyDecoder decoder;
    std::string keys;
    for (const char c : typed) {
        if (auto key = decoder.feed(c)) {
            keys += *key;
        }
    }
    if (escapeTimesOut) {
        if (auto key = decoder.escapeTimedOut()) {
            keys += *key;
        }
    }
    return keys;
}

TEST(TerminalKeyDecoderTest, MapsTheKeyboardToKeypadBytes) {
    EXPECT_EQ(decode("12\x7f"
                     "3\r"),
              "12\b3\r");
    EXPECT_EQ(decode("4\b5\n"), "4\b5\r");
    EXPECT_EQ(decode("ab#*x6"), "6");
    EXPECT_EQ(decode("\x03"), "\x03");
    // Arrow and function keys are not Esc.
    EXPECT_EQ(decode("\x1b[A7\x1bOP8\x1b[15~9"), "789");
    EXPECT_EQ(decode("1\x1b", true), "1\x03");
    EXPECT_EQ(decode("1\x1b", false), "1");
}

}  // namespace
}  // namespace dorvelnix::host
