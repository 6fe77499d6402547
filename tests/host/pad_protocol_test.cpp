// The PIN pad's side of the keypad byte protocol on its own, against a fake
// clock: no thread, no pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/simulator/key_script.h"
#include "host/simulator/pad_protocol.h"

namespace dorvelnix::host {
namespace {

using std::chrono::milliseconds;
using Time = PadProtocol::Clock::time_point;

// Holds a pad and the clock it reads. Time moves only through wait(), so a test can stop one
// millisecond short of a deadline and then step onto it, with no real waiting.
class PadProtocolTest : public ::testing::Test {
protected:
    // Makes a new pad, so a test may call it again to begin a second scenario with no entry or
    // flush left over from the first. The clock is not reset. It has to come before the other
    // helpers, which use `pad_` unchecked.
    void script(const std::string &keys, milliseconds keyDelay = milliseconds(0)) {
        const KeyScript parsed = parseKeyScript(keys);
        ASSERT_TRUE(parsed.error.empty()) << parsed.error;
        // The clock function reads `now_` at each call, so the pad sees a wait() without being
        // told.
        pad_ = std::make_unique<PadProtocol>(parsed.keys, keyDelay, [this] { return now_; });
    }

    // Sends bytes as the host would and returns the names of the entries they started, none if
    // they started nothing. The names are copied into strings so that tests compare text and not
    // pointers.
    std::vector<std::string> host(const std::string &bytes) {
        std::vector<std::string> started;
        for (const char *name : pad_->fromHost(bytes.data(), bytes.size())) {
            started.emplace_back(name);
        }
        return started;
    }

    // What the pad hands the line now, the line taking up to `takes` keys.
    std::string typed(std::size_t takes = 256) {
        // Called for its effect on the pad, as its answer is dropped; the hang-up test does the
        // same after moving the clock.
        pad_->nextDue();
        if (!pad_->keyDue()) {
            return {};
        }
        char keys[256];
        const std::size_t count = pad_->dueKeys(keys, sizeof keys);
        // Taking keys is two steps: dueKeys() shows what is due and sentScripted() says how much
        // really went. With "34b" due and `takes` at 2, "34" is returned and "b" is still due for
        // the next call.
        const std::size_t sent = std::min(count, takes);
        pad_->sentScripted(sent);
        return std::string(keys, sent);
    }

    void wait(milliseconds time) { now_ += time; }

    Time now_{std::chrono::hours(1)};
    std::unique_ptr<PadProtocol> pad_;
};

TEST_F(PadProtocolTest, EachStartCommandBeginsAnEntryAlsoSplitAcrossWrites) {
    struct Case {
        std::vector<std::string> writes;
        const char *started;
    };
    // The literals are split after \x1b because E is a hex digit and would otherwise be read as
    // part of the escape. The last two cases show that E without ESC, or ESC without E, leaves a
    // plain 0x81 start.
    const Case cases[] = {
        {{"\x82"}, "start 0x82"},
        {{"\x81"}, "start 0x81"},
        {{"\x1b"
          "E\x81"},
         "start ESC E 0x81"},
        {{"\x1b", "E", "\x81"}, "start ESC E 0x81"},
        {{"\x1b"
          "E",
          "\x81"},
         "start ESC E 0x81"},
        {{"E\x81"}, "start 0x81"},
        {{"\x1b", "\x81"}, "start 0x81"},
    };
    for (const Case &c : cases) {
        // A new pad for each case, since an entry still running would swallow the next start
        // command.
        script("1");
        std::vector<std::string> started;
        for (const std::string &write : c.writes) {
            for (std::string &name : host(write)) {
                started.push_back(name);
            }
        }
        EXPECT_EQ(started, std::vector<std::string>{c.started}) << testing::PrintToString(c.writes);
        EXPECT_TRUE(pad_->active());
    }
}

TEST_F(PadProtocolTest, StaysIdleUntilAStartCommand) {
    script("12<enter>");
    // None of these bytes starts an entry: ESC E counts only when a start byte follows, and here
    // 0x0d does.
    EXPECT_TRUE(host("\x83"
                     "x\x1b"
                     "E\x0d")
                    .empty());
    wait(std::chrono::hours(24));
    EXPECT_FALSE(pad_->active());
    EXPECT_FALSE(pad_->nextDue());
    EXPECT_EQ(typed(), "");
    // A start command during an entry starts nothing again.
    EXPECT_EQ(host("\x82"), std::vector<std::string>{"start 0x82"});
    // With one script running on, further start bytes are ignored until the entry ends; with a
    // script per entry they begin a new one, as a later test shows.
    EXPECT_TRUE(host("\x82\x81").empty());
}

TEST_F(PadProtocolTest, TypesOnceTheHostFlushedOrTheGracePassed) {
    script("1<enter>");
    host("\x82");
    EXPECT_FALSE(pad_->mayType());
    EXPECT_EQ(pad_->nextDue(), now_ + PadProtocol::kFlushGrace);
    // One millisecond short of the grace nothing may go out; the next millisecond makes both keys
    // due, with <enter> sent as a carriage return.
    wait(PadProtocol::kFlushGrace - milliseconds(1));
    EXPECT_EQ(typed(), "");
    wait(milliseconds(1));
    EXPECT_EQ(typed(), "1\r");

    script("1<enter>");
    host("\x81");
    // The clock stands still here, so it is the flush alone that lets the pad type.
    pad_->hostFlushed();
    EXPECT_TRUE(pad_->mayType());
    EXPECT_EQ(typed(), "1\r");
}

TEST_F(PadProtocolTest, AFlushWhileIdleDoesNotLetTheNextEntryType) {
    // The host dropped its input after bytes that started nothing; typing at
    // once after the next start command would race that command's own flush.
    script("1<enter>");
    host("\x83\x05");
    pad_->hostFlushed();
    host("\x82");
    EXPECT_FALSE(pad_->mayType());
    EXPECT_EQ(typed(), "");
    // No time has passed since the start command, so only this second flush can have released the
    // keys.
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "1\r");
}

TEST_F(PadProtocolTest, AnEndingKeyHoldsTheRestUntilTheNextStart) {
    // Both <enter> and <end-b> are ending keys, so this script spans three entries: "12\r", then
    // "34b", then "5".
    script("12<enter>34<end-b>5");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "12\r") << "keys without a pause go out at once, up to the ending key";
    EXPECT_FALSE(pad_->mayType());
    EXPECT_FALSE(pad_->nextDue()) << "nothing is due until the host speaks";
    wait(std::chrono::minutes(5));
    EXPECT_EQ(typed(), "");
    EXPECT_TRUE(host("\x82").empty()) << "still the same entry";

    host("\x83");
    EXPECT_FALSE(pad_->active());
    host(
        "\x1b"
        "E\x81");
    pad_->hostFlushed();
    EXPECT_EQ(typed(2), "34") << "the line took two";
    EXPECT_EQ(typed(), "b");
    // One write may both end an entry and start the next; the bytes are taken in order.
    host("\x83\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "5");
}

TEST_F(PadProtocolTest, TheEndCommandStopsTheKeysMidScript) {
    script("1<wait:100>2<enter>");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "1");
    host("\x83");
    // Five times the scripted pause goes by while the pad is idle, and none of it counts towards
    // the pause.
    wait(milliseconds(500));
    EXPECT_FALSE(pad_->nextDue());
    EXPECT_EQ(typed(), "");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(pad_->nextDue(), now_ + milliseconds(100)) << "the rest waits its pause from the new start";
    wait(milliseconds(100));
    EXPECT_EQ(typed(), "2\r");
}

TEST_F(PadProtocolTest, PausesOnlyWhereTheScriptOrTheKeyDelaySays) {
    script("1<wait:500>23");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "1");
    EXPECT_EQ(pad_->nextDue(), now_ + milliseconds(500));
    wait(milliseconds(499));
    EXPECT_EQ(typed(), "");
    wait(milliseconds(1));
    // There is no pause between 2 and 3, so they go out together.
    EXPECT_EQ(typed(), "23");

    script("12", milliseconds(40));
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "") << "the delay comes before every key, the first too";
    // The first key is due at 40 ms and the second at 80 ms, so each call hands over a single key.
    wait(milliseconds(40));
    EXPECT_EQ(typed(), "1");
    wait(milliseconds(39));
    EXPECT_EQ(typed(), "");
    wait(milliseconds(1));
    EXPECT_EQ(typed(), "2");
}

TEST_F(PadProtocolTest, GoesSilentWhenTheScriptRunsOut) {
    script("12");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "12");
    EXPECT_TRUE(pad_->active());
    // Running out of keys is not an ending key: the entry stays open and typing stays allowed, but
    // nothing is ever due.
    EXPECT_TRUE(pad_->mayType());
    EXPECT_FALSE(pad_->nextDue());
    wait(std::chrono::hours(1));
    EXPECT_EQ(typed(), "");
}

TEST_F(PadProtocolTest, AnEndingKeyTypedAtTheKeyboardEndsTheEntryForThePad) {
    // The script is empty because the keys come from a person here; sentTyped() tells the pad of
    // each one so that it can notice an ending key.
    script("");
    host("\x82");
    pad_->hostFlushed();
    pad_->sentTyped('1');
    EXPECT_TRUE(pad_->mayType());
    pad_->sentTyped('\r');
    EXPECT_FALSE(pad_->mayType());
    host("\x83\x81");
    pad_->hostFlushed();
    EXPECT_TRUE(pad_->mayType());
}

TEST_F(PadProtocolTest, ASettleOfItsOwnWaitsWhateverTheHostDoes) {
    script("1<enter>");
    pad_->settleFor(milliseconds(40));
    host("\x82");
    pad_->hostFlushed();
    EXPECT_FALSE(pad_->mayType()) << "a flush does not cut the settle short";
    // The pad's own settle takes the place of the flush grace, so the due time is exactly 40 ms
    // away.
    EXPECT_EQ(pad_->nextDue(), now_ + milliseconds(40));
    wait(milliseconds(39));
    EXPECT_EQ(typed(), "");
    wait(milliseconds(1));
    EXPECT_EQ(typed(), "1\r");

    script("2<enter>");
    pad_->settleFor(milliseconds(0));
    host("\x81");
    // No flush was reported and the clock has not moved, so a settle of zero removes the wait
    // entirely.
    EXPECT_EQ(typed(), "2\r") << "no settle: the keys go out at once";
}

TEST_F(PadProtocolTest, WithAScriptPerEntryEachStartTypesTheNextFromItsTop) {
    script("");
    pad_->settleFor(milliseconds(0));
    std::vector<PadProtocol::Script> scripts;
    for (const char *keys : {"12<enter>", "3<enter>"}) {
        scripts.push_back(parseKeyScript(keys).keys);
    }
    pad_->scriptPerEntry(std::move(scripts));
    // Two scripts serve three entries, so the third goes back to the first script. The entry after
    // that is the second script's turn, which is why its first key below is 3.
    const char *expected[] = {"12\r", "3\r", "12\r"};
    for (std::size_t entry = 0; entry < 3; ++entry) {
        host("\x82");
        EXPECT_EQ(typed(), expected[entry]) << "entry " << entry;
        host("\x83");
    }
    EXPECT_EQ(pad_->entriesStarted(), 3u);
    EXPECT_EQ(pad_->entriesEnded(), 3u);

    // A host that restarted sends its start command in the middle of an
    // entry: the entry is over, the next begins from the top.
    host("\x82");
    EXPECT_EQ(typed(1), "3");
    EXPECT_EQ(host("\x82"), std::vector<std::string>{"start 0x82"});
    // The interrupted entry counts as ended although no 0x83 came, and its unsent <enter> is
    // dropped, not carried into the next entry.
    EXPECT_EQ(pad_->entriesEnded(), 4u);
    EXPECT_EQ(typed(), "12\r");
}

TEST_F(PadProtocolTest, AHangUpEndsTheEntryWhereTheScriptHasIt) {
    script("1<wait:100><hangup>2<enter>");
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "1") << "keys go out up to the hang-up, not with it";
    EXPECT_FALSE(pad_->hangUpDue());
    wait(milliseconds(99));
    pad_->nextDue();
    EXPECT_FALSE(pad_->hangUpDue());
    wait(milliseconds(1));
    pad_->nextDue();
    ASSERT_TRUE(pad_->hangUpDue());
    char keys[8];
    EXPECT_EQ(pad_->dueKeys(keys, sizeof keys), 0u) << "a hang-up is no key";
    // The pad only says that a hang-up is due; the caller reports it done, and that ends the entry
    // without an end command from the host.
    pad_->hungUp();
    EXPECT_FALSE(pad_->active());
    EXPECT_EQ(pad_->entriesEnded(), 1u);
    // One script running on: the rest waits for the next entry.
    host("\x82");
    pad_->hostFlushed();
    EXPECT_EQ(typed(), "2\r");
}

}  // namespace
}  // namespace dorvelnix::host
