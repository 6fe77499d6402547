// The contract's numbers are written three times, on purpose: in the public
// header for hosts, in the plug-in, and in the judge's model of the
// contract, so that a wrong one in either of the last two is caught by the
// other instead of being copied into it. Here all three must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conformance/model/keypad_protocol.h"
#include "dorvelnix.h"
#include "keypad/protocol.h"

namespace dorvelnix {
namespace {

struct Number {
    const char *name;
    std::int64_t header;
    std::int64_t plugin;
    std::int64_t model;
};

TEST(ContractNumbers, TheHeaderThePlugInAndTheModelAgree) {
    const Number numbers[] = {
        {"entry capacity", DORVELNIX_ENTRY_CAPACITY, keypad::kEntryCapacity, model::kCapacity},
        {"mode 1", DORVELNIX_MODE_1, keypad::kMode1, model::kMode1},
        {"mode 2", DORVELNIX_MODE_2, keypad::kMode2, model::kMode2},
        {"mode 11", DORVELNIX_MODE_1_LONG_WAIT, keypad::kMode1LongWait, model::kMode1LongWait},
        {"mode 22", DORVELNIX_MODE_2_LONG_WAIT, keypad::kMode2LongWait, model::kMode2LongWait},
        {"open failed", DORVELNIX_OPEN_FAILED, keypad::kOpenFailed, model::kOpenFailed},
        {"read failed", DORVELNIX_READ_FAILED, keypad::kReadFailed, model::kReadFailed},
        {"entry started", DORVELNIX_ENTRY_STARTED, keypad::kEntryStarted, model::kStarted},
        {"no key", DORVELNIX_NO_KEY, keypad::kNoKey, model::kNoKey},
        {"short time-out", DORVELNIX_SHORT_TIMEOUT, keypad::kShortReadTimeout, model::kShortTimeout},
        {"long time-out", DORVELNIX_LONG_TIMEOUT, keypad::kLongReadTimeout, model::kLongTimeout},
        {"start mode 1", DORVELNIX_START_MODE_1, keypad::kStartMode1, model::kStartMode1Command.at(0)},
        {"start mode 2", DORVELNIX_START_MODE_2, keypad::kStartMode2, model::kStartMode2Command.at(0)},
        {"end entry", DORVELNIX_END_ENTRY, keypad::kEndEntry, model::kEndCommand.at(0)},
    };
    for (const Number &number : numbers) {
        EXPECT_EQ(number.header, number.plugin) << number.name;
        EXPECT_EQ(number.header, number.model) << number.name;
    }
    // The commands are one byte each; the stepwise start three.
    EXPECT_EQ(model::kStartMode1Command.size(), 1u);
    EXPECT_EQ(model::kStartMode2Command.size(), 1u);
    EXPECT_EQ(model::kEndCommand.size(), 1u);
    const std::string stepwise(DORVELNIX_START_STEPWISE_MODE_2);
    EXPECT_EQ(stepwise, std::string(keypad::kStartStepwiseMode2, sizeof keypad::kStartStepwiseMode2));
    EXPECT_EQ(stepwise, std::string(model::kStartStepwiseMode2Command));
}

// The model names no key bytes, only what a whole entry does with each.
TEST(ContractNumbers, EachKeyByteDoesWhatTheHeaderSays) {
    struct Key {
        const char *name;
        char header;
        unsigned char plugin;
        model::KeyEffect effect;
    };
    const Key keys[] = {
        {"ENTER", DORVELNIX_KEY_ENTER, keypad::kEndEnter, model::KeyEffect::Ends},
        {"ETX", DORVELNIX_KEY_ETX, keypad::kEndEtx, model::KeyEffect::Ends},
        {"'b'", DORVELNIX_KEY_B, keypad::kEndB, model::KeyEffect::Ends},
        {"clear", DORVELNIX_KEY_CLEAR, keypad::kClear, model::KeyEffect::Clears},
        {"STX", DORVELNIX_KEY_STX, keypad::kSkippedStx, model::KeyEffect::Skipped},
        {"'a'", DORVELNIX_KEY_A, keypad::kSkippedA, model::KeyEffect::Skipped},
    };
    for (const Key &key : keys) {
        const auto byte = static_cast<unsigned char>(key.header);
        EXPECT_EQ(byte, key.plugin) << key.name;
        EXPECT_EQ(model::keyEffect(byte), key.effect) << key.name;
    }
}

}  // namespace
}  // namespace dorvelnix
