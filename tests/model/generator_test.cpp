// The generator: the same session from the same seed and index everywhere,
// sessions a sound host may run, and what the default run must reach.

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "conformance/model/keypad_protocol.h"
#include "conformance/sessions/generator.h"
#include "conformance/sessions/phase.h"
#include "conformance/sessions/script.h"
#include "conformance/sessions/shrink.h"

namespace dorvelnix::sessions {
namespace {

using model::Action;
using model::ActionKind;

// Measures sessions that generate() builds from one fixed seed. One test folds the actions of the
// first twenty sessions into a hash and compares it with a recorded constant, and another requires
// that normalising a session leaves its description as it was. The others collect what a run of
// sessions reaches in bitsets and flags, and assert on them after the last session. Some tests
// walk with forEachAction, which also enters threads and nested actions, while others loop over
// the top-level list alone, so a coverage claim counts just what its own walk visits.
constexpr std::uint64_t kSeed = 20261224;

// Every action of a session, wherever it sits.
void forEachAction(const std::vector<Action> &actions, const std::function<void(const Action &)> &visit) {
    // The action comes first, then its threads by recursion, then the actions nested in its port
    // calls. A nested action is handed to the visitor itself, but its own threads and nested
    // actions are not entered.
    for (const Action &action : actions) {
        visit(action);
        forEachAction(action.threads, visit);
        for (const model::Nested &nested : action.nested) {
            visit(nested.action);
        }
    }
}

// FNV-1a over every field of every action, in order.
class Fingerprint {
public:
    // Takes the eight bytes lowest first by shifting, so the byte order of the machine does not
    // matter. A negative value is converted modulo 2^64 first: -1 enters as eight bytes of 0xff.
    // The product wraps in unsigned arithmetic, which is well defined.
    void add(std::int64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash_ = (hash_ ^ static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i))) *
                    1099511628211ull;
        }
    }
    // The length goes in before the values, so that moving a value from one list to the next
    // changes the hash: {1} and {2} enter as 1, 1, 1, 2, but {1, 2} and {} as 2, 1, 2, 0.
    void add(const std::vector<std::int32_t> &values) {
        add(static_cast<std::int64_t>(values.size()));
        for (const std::int32_t value : values) {
            add(value);
        }
    }
    // The order of these calls is part of the result. Adding, dropping or moving a field changes
    // the fingerprint even when the sessions stay the same, and the recorded constant must then be
    // taken again.
    void add(const Action &action) {
        // The loop's braced list needs one common element type, so each field is widened to 64
        // bits.
        for (const std::int64_t field : {static_cast<std::int64_t>(action.kind), std::int64_t{action.record},
                                         std::int64_t{action.handle}, std::int64_t{action.table},
                                         std::int64_t{action.mode}, std::int64_t{action.fill}}) {
            add(field);
        }
        add(action.port.opens);
        add(action.port.closes);
        add(action.port.writes);
        add(action.port.flushes);
        add(static_cast<std::int64_t>(action.port.reads.size()));
        for (const model::ReadReply &reply : action.port.reads) {
            add(reply.result);
            add(reply.byte);
            add(reply.storesOnFailure ? 1 : 0);
        }
        add(static_cast<std::int64_t>(action.nested.size()));
        for (const model::Nested &nested : action.nested) {
            add(static_cast<std::int64_t>(nested.call));
            add(nested.index);
            // Recurses into this same overload, so a nested action enters with its own port
            // replies, threads and turns.
            add(nested.action);
        }
        add(static_cast<std::int64_t>(action.threads.size()));
        for (const Action &thread : action.threads) {
            add(thread);
        }
        for (const std::uint8_t turn : action.turns) {
            add(turn);
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    // The start value enters every later step, so another one would no longer match the recorded
    // constant.
    std::uint64_t hash_ = 1469598103934665603ull;
};

TEST(Generator, TheSameSessionsOnEveryPlatform) {
    // Taken from the first run; every platform and standard library must
    // give these very sessions.
    Fingerprint fingerprint;
    for (std::uint32_t index = 0; index < 20; ++index) {
        for (const Action &action : generate(kSeed, index).actions) {
            fingerprint.add(action);
        }
    }
    // A mismatch prints session 0 as a sample to compare between platforms, though the difference
    // may lie in any of the twenty.
    EXPECT_EQ(fingerprint.value(), 3729846705261876257ull) << describeSession(generate(kSeed, 0));
    EXPECT_EQ(describeSession(generate(kSeed, 7)), describeSession(generate(kSeed, 7)));
    // Changing the index alone or the seed alone must give another session, which shows that both
    // inputs are used.
    EXPECT_NE(describeSession(generate(kSeed, 7)), describeSession(generate(kSeed, 8)));
    EXPECT_NE(describeSession(generate(kSeed, 7)), describeSession(generate(kSeed + 1, 7)));
}

TEST(Generator, SessionsAreWhatASoundHostMayRun) {
    for (std::uint32_t index = 0; index < 200; ++index) {
        const model::Session session = generate(kSeed, index);
        // Comparing the descriptions rather than the structures makes a failure readable as two
        // scripts.
        EXPECT_EQ(describeSession(normalised(session)), describeSession(session)) << index;
    }
}

TEST(Generator, TheDefaultRunUsesEveryMode) {
    std::bitset<65536> modes;
    for (std::uint32_t index = 0; index < kDefaultSessions; ++index) {
        forEachAction(generate(kSeed, index).actions, [&](const Action &action) {
            if (action.kind == ActionKind::ReadPin) {
                // The cast maps negative modes to the upper half of the bitset: mode -1 sets bit
                // 65535. Without it a negative mode would become a huge index, and set() would
                // throw.
                modes.set(static_cast<std::uint16_t>(action.mode));
            }
        });
    }
    EXPECT_EQ(modes.count(), modes.size());
}

// Which kind of operation a key byte went through: readPin in mode 1, 2,
// 11, 22 or any other, readKey after beginEntryMode1 or beginEntryMode2.
constexpr int kKeyClasses = 7;

// The result is a row of `seen` in the test below, where rows 5 and 6 belong to readKey. The whole
// value is matched, so 267, whose low byte is 11, falls in class 4.
int modeClass(std::int16_t mode) {
    switch (mode) {
        case model::kMode1:
            return 0;
        case model::kMode2:
            return 1;
        case model::kMode1LongWait:
            return 2;
        case model::kMode2LongWait:
            return 3;
        default:
            return 4;
    }
}

TEST(Generator, EveryKeyByteInEveryKindOfOperationWithin256Sessions) {
    std::array<std::bitset<256>, kKeyClasses> seen;
    for (std::uint32_t index = 0; index < 256; ++index) {
        // Starts empty for each session, because a begin in one session says nothing about the
        // records of the next.
        std::map<int, ActionKind> lastBegin;
        for (const Action &action : generate(kSeed, index).actions) {
            if (action.kind == ActionKind::BeginEntryMode1 || action.kind == ActionKind::BeginEntryMode2) {
                lastBegin[action.record] = action.kind;
            }
            for (const model::ReadReply &reply : action.port.reads) {
                if (!model::readSucceeded(reply.result)) {
                    // A readPin ends at its first failed read, so bytes scripted after it would
                    // never be read and must not count.
                    break;
                }
                if (action.kind == ActionKind::ReadPin) {
                    // For a readKey the class comes from the latest begin on the same record. One
                    // with no begin before it in the session belongs to no class and is left out.
                    seen[static_cast<std::size_t>(modeClass(action.mode))].set(reply.byte);
                } else if (action.kind == ActionKind::ReadKey && lastBegin.count(action.record) != 0) {
                    seen[lastBegin[action.record] == ActionKind::BeginEntryMode1 ? 5u : 6u].set(reply.byte);
                }
            }
        }
    }
    for (int keyClass = 0; keyClass < kKeyClasses; ++keyClass) {
        EXPECT_EQ(seen[static_cast<std::size_t>(keyClass)].count(), 256u) << "class " << keyClass;
    }
}

// Kinds of result: the least, other negative ones, -1, 0, 1, 2, other
// positive ones, the greatest.
int resultClass(std::int32_t result) {
    // Both limits are tested before the ranges, since the least value is also below -1 and the
    // greatest also above 2.
    if (result == std::numeric_limits<std::int32_t>::min()) {
        return 0;
    }
    if (result == std::numeric_limits<std::int32_t>::max()) {
        return 7;
    }
    if (result < -1) {
        return 1;
    }
    if (result > 2) {
        return 6;
    }
    // Only -1, 0, 1 and 2 get here, and they become 2, 3, 4 and 5.
    return result + 3;
}

TEST(Generator, EveryKindOfResultForEveryPortCallWithin64Sessions) {
    std::array<std::bitset<8>, model::kPortCallKinds> seen;
    bool failedReadStores = false;
    for (std::uint32_t index = 0; index < 64; ++index) {
        forEachAction(generate(kSeed, index).actions, [&](const Action &action) {
            const auto note = [&](model::PortCallKind kind, const std::vector<std::int32_t> &results) {
                for (const std::int32_t result : results) {
                    seen[static_cast<std::size_t>(kind)].set(static_cast<std::size_t>(resultClass(result)));
                }
            };
            note(model::PortCallKind::Open, action.port.opens);
            note(model::PortCallKind::Close, action.port.closes);
            note(model::PortCallKind::Write, action.port.writes);
            note(model::PortCallKind::Flush, action.port.flushes);
            for (const model::ReadReply &reply : action.port.reads) {
                seen[static_cast<std::size_t>(model::PortCallKind::Read)].set(
                    static_cast<std::size_t>(resultClass(reply.result)));
                // Anything but exactly 1 counts as a failed read here, so a result of 2 that
                // stores a byte also sets the flag.
                failedReadStores = failedReadStores || (reply.result != 1 && reply.storesOnFailure);
            }
        });
    }
    for (int kind = 0; kind < model::kPortCallKinds; ++kind) {
        EXPECT_EQ(seen[static_cast<std::size_t>(kind)].count(), 8u)
            << model::portCallName(static_cast<model::PortCallKind>(kind));
    }
    EXPECT_TRUE(failedReadStores);
}

TEST(Generator, ThreadsNestingReloadsLongEntriesAndRepeatsWithin16Sessions) {
    bool parallel = false;
    bool reload = false;
    bool longEntryWithClears = false;
    bool repeatedEnd = false;
    std::map<ActionKind, bool> nestedKinds;
    for (std::uint32_t index = 0; index < 16; ++index) {
        const model::Session session = generate(kSeed, index);
        // Walks by index because the repeated endEntry is found by looking back at the action
        // before.
        for (std::size_t i = 0; i < session.actions.size(); ++i) {
            const Action &action = session.actions[i];
            parallel = parallel || (action.kind == ActionKind::Parallel && action.threads.size() >= 2);
            reload = reload || action.kind == ActionKind::Reload;
            if (action.kind == ActionKind::ReadPin && action.port.reads.size() >= 1000) {
                // Looks for the clear key 0x08 away from both ends: of 1000 replies, those at 100
                // to 899 are searched. A clear within the first hundred keys would not show one
                // arriving after a long run.
                for (std::size_t k = 100; k + 100 < action.port.reads.size(); ++k) {
                    longEntryWithClears = longEntryWithClears || action.port.reads[k].byte == 0x08;
                }
            }
            repeatedEnd = repeatedEnd || (i > 0 && action.kind == ActionKind::EndEntry &&
                                          session.actions[i - 1].kind == ActionKind::EndEntry &&
                                          session.actions[i - 1].record == action.record);
            for (const model::Nested &nested : action.nested) {
                // The device operations share the ReadPin key, so any of them nested in a port
                // call meets the last expectation.
                nestedKinds[model::isDeviceOperation(nested.action.kind) ? ActionKind::ReadPin
                                                                         : nested.action.kind] = true;
            }
        }
    }
    EXPECT_TRUE(parallel);
    EXPECT_TRUE(reload);
    EXPECT_TRUE(longEntryWithClears);
    EXPECT_TRUE(repeatedEnd);
    // operator[] inserts false for a kind that was not met, so a missing kind fails here.
    EXPECT_TRUE(nestedKinds[ActionKind::GetDeviceType]);
    EXPECT_TRUE(nestedKinds[ActionKind::AddDevice]);
    EXPECT_TRUE(nestedKinds[ActionKind::Attach]);
    EXPECT_TRUE(nestedKinds[ActionKind::ReadPin]);
}

}  // namespace
}  // namespace dorvelnix::sessions
