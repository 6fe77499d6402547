// The generated phase on plug-ins loaded as a host loads them: every sound
// one passes the whole default run; every broken one fails, first by the
// comparison its fault breaks, with a shrunk session that fails again from
// its seed and index alone.

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conformance/sessions/phase.h"
#include "conformance/sessions/report.h"
#include "conformance/sessions/script.h"
#include "session_builder.h"

namespace dorvelnix::sessions {
namespace {

using model::Comparison;

constexpr std::uint64_t kSeed = 20261224;

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &testCase) {
    return testCase.param.name;
}

struct SoundCase {
    std::string name;
    const char *path;
    std::uint32_t firstSession = 0;
    std::uint32_t sessions = kDefaultSessions;
};

void PrintTo(const SoundCase &sound, std::ostream *out) { *out << sound.name; }

class SoundPlugin : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundPlugin, PassesTheDefaultRun) {
    PhaseSettings settings;
    settings.seed = kSeed;
    settings.firstSession = GetParam().firstSession;
    settings.sessions = GetParam().sessions;
    const PhaseResult result = runGeneratedPhase(GetParam().path, settings);
    EXPECT_TRUE(result.loadError.empty()) << result.loadError;
    EXPECT_FALSE(result.failure.has_value()) << result.failure->report;
    EXPECT_EQ(result.sessionsRun, GetParam().sessions);
}

const SoundCase kSound[] = {
    {"ours", DORVELNIX_PLUGIN_PATH},
    {"calloc", DORVELNIX_SOUND_CALLOC_PATH},
    {"staticPool", DORVELNIX_SOUND_STATIC_POOL_PATH},
    {"trailingBytes", DORVELNIX_SOUND_TRAILING_BYTES_PATH},
    {"portAtEveryCall", DORVELNIX_SOUND_EVERY_CALL_PATH},
    {"timeoutPerEntry", DORVELNIX_SOUND_TIMEOUT_PER_ENTRY_PATH},
#if defined(DORVELNIX_SOUND_OTHER_COMPILER)
    {"otherCompiler", DORVELNIX_SOUND_OTHER_COMPILER},
#endif
#if !defined(_WIN32)
    {"otherLinkOptions", DORVELNIX_SOUND_LINK_OPTIONS_PATH},
    {"namedVersion", DORVELNIX_SOUND_NAMED_VERSION_PATH},
    {"sysvHash", DORVELNIX_SOUND_SYSV_HASH_PATH},
#endif
};

// Under wine a session costs ten times what it costs here, and a DLL that
// links its thread library statically takes a TLS index at every load and
// never gives it back, so one process runs out after about a thousand
// loads: there our plug-in runs the default run in parts of 256 sessions,
// each part a test process of its own, and the others run the first part
// (every key byte in every kind of operation, every kind of port result).
std::vector<SoundCase> soundCases() {
#if defined(_WIN32)
    constexpr std::uint32_t kPart = 256;
    std::vector<SoundCase> cases;
    for (const SoundCase &sound : kSound) {
        const std::uint32_t parts =
            sound.path == std::string(DORVELNIX_PLUGIN_PATH) ? kDefaultSessions / kPart : 1;
        for (std::uint32_t part = 0; part < parts; ++part) {
            cases.push_back(
                {sound.name + "_part" + std::to_string(part + 1), sound.path, part * kPart, kPart});
        }
    }
    return cases;
#else
    return std::vector<SoundCase>(std::begin(kSound), std::end(kSound));
#endif
}

INSTANTIATE_TEST_SUITE_P(Generated, SoundPlugin, ::testing::ValuesIn(soundCases()), caseName<SoundCase>);

struct BrokenCase {
    const char *name;
    const char *path;
    Comparison comparison;  // the first one its fault breaks
    // A fault that may show first in another way, as a session has it: a
    // key byte that clears instead of being stored changes the result of
    // an entry that ends, the buffer of one whose read fails.
    std::optional<Comparison> orElse = std::nullopt;
};

// Left out: the plug-ins that crash (they take the process with them:
// check runs the phase in a child of its own for that), and the one with a
// second export, which behaves soundly (check's export reader judges it).
const BrokenCase kBroken[] = {
    {"endCommand", DORVELNIX_BROKEN_END_COMMAND_PATH, Comparison::WriteBytes},
    {"lfEnds", DORVELNIX_BROKEN_LF_ENDS_PATH, Comparison::CallOrder},
    {"delClears", DORVELNIX_BROKEN_DEL_CLEARS_PATH, Comparison::Buffer, Comparison::Result},
    {"upperBEnds", DORVELNIX_BROKEN_UPPER_B_ENDS_PATH, Comparison::CallOrder},
    {"highByteEnds", DORVELNIX_BROKEN_HIGH_BYTE_ENDS_PATH, Comparison::CallOrder},
    {"droppedStored", DORVELNIX_BROKEN_DROPPED_STORED_PATH, Comparison::Buffer},
    {"lowByteMode", DORVELNIX_BROKEN_LOW_BYTE_MODE_PATH, Comparison::CallOrder},
    {"modeRange", DORVELNIX_BROKEN_MODE_RANGE_PATH, Comparison::CallOrder},
    {"modeBit", DORVELNIX_BROKEN_MODE_BIT_PATH, Comparison::CallOrder},
    {"mode2NulEnds", DORVELNIX_BROKEN_MODE2_NUL_ENDS_PATH, Comparison::CallOrder},
    {"mode22DelEnds", DORVELNIX_BROKEN_MODE22_DEL_ENDS_PATH, Comparison::CallOrder},
    {"otherModeFfEnds", DORVELNIX_BROKEN_OTHER_MODE_FF_ENDS_PATH, Comparison::CallOrder},
    {"writeZeroFails", DORVELNIX_BROKEN_WRITE_ZERO_FAILS_PATH, Comparison::CallOrder},
    {"flushNonZeroFails", DORVELNIX_BROKEN_FLUSH_NONZERO_FAILS_PATH, Comparison::Result},
    {"positiveOpenFails", DORVELNIX_BROKEN_POSITIVE_OPEN_FAILS_PATH, Comparison::CallOrder},
    {"readKeyTimeout", DORVELNIX_BROKEN_READKEY_TIMEOUT_PATH, Comparison::ReadTimeout},
    {"timeoutPerRecord", DORVELNIX_BROKEN_TIMEOUT_PER_RECORD_PATH, Comparison::ReadTimeout},
    {"timeoutPerThread", DORVELNIX_BROKEN_TIMEOUT_PER_THREAD_PATH, Comparison::ReadTimeout},
    {"timeoutResetByEndEntry", DORVELNIX_BROKEN_TIMEOUT_END_ENTRY_RESETS_PATH, Comparison::ReadTimeout},
    {"timeoutResetByDeviceType", DORVELNIX_BROKEN_TIMEOUT_DEVICE_TYPE_RESETS_PATH, Comparison::ReadTimeout},
    {"timeoutRaisedOnFailedOpen", DORVELNIX_BROKEN_TIMEOUT_FAILED_OPEN_RAISES_PATH, Comparison::ReadTimeout},
    {"timeoutRaisedByBegin", DORVELNIX_BROKEN_TIMEOUT_BEGIN_RAISES_PATH, Comparison::ReadTimeout},
    {"readKeyEndsAsEnter", DORVELNIX_BROKEN_READKEY_ENDS_AS_ENTER_PATH, Comparison::Result},
    {"readKeyJunkOfFailedRead", DORVELNIX_BROKEN_READKEY_JUNK_OF_FAILED_READ_PATH, Comparison::Result},
    {"endEntryClampsClose", DORVELNIX_BROKEN_END_ENTRY_CLAMPS_CLOSE_PATH, Comparison::Result},
    {"readKeyCountTwo", DORVELNIX_BROKEN_READKEY_COUNT_TWO_PATH, Comparison::ReadCount},
    {"begin2SelectorTwo", DORVELNIX_BROKEN_BEGIN2_SELECTOR_TWO_PATH, Comparison::OpenSelector},
    {"terminatingZero", DORVELNIX_BROKEN_TERMINATING_ZERO_PATH, Comparison::Buffer},
    {"pastTheBuffer", DORVELNIX_BROKEN_PAST_THE_BUFFER_PATH, Comparison::Guards},
    {"zeroesAfterClear", DORVELNIX_BROKEN_ZEROES_AFTER_CLEAR_PATH, Comparison::Buffer},
    {"firstPortTable", DORVELNIX_BROKEN_FIRST_PORT_TABLE_PATH, Comparison::Table},
    {"firstHandle", DORVELNIX_BROKEN_FIRST_HANDLE_PATH, Comparison::Handle},
    {"staticCurrentPort", DORVELNIX_BROKEN_STATIC_CURRENT_PORT_PATH, Comparison::Handle},
    {"hostSlot", DORVELNIX_BROKEN_HOST_SLOT_PATH, Comparison::HostBytes},
    {"clearsPortHandle", DORVELNIX_BROKEN_CLEARS_PORT_HANDLE_PATH, Comparison::PortSlots},
    {"deviceType", DORVELNIX_BROKEN_DEVICE_TYPE_PATH, Comparison::DeviceTypeText},
    {"freshDeviceType", DORVELNIX_BROKEN_FRESH_DEVICE_TYPE_PATH, Comparison::DeviceTypePointer},
    {"nullRecord", DORVELNIX_BROKEN_NULL_RECORD_PATH, Comparison::RecordGiven},
    {"oneRecord", DORVELNIX_BROKEN_ONE_RECORD_PATH, Comparison::RecordGiven},
    {"otherOperations", DORVELNIX_BROKEN_OTHER_OPERATIONS_PATH, Comparison::OperationSlots},
    {"nullOperation", DORVELNIX_BROKEN_NULL_OPERATION_PATH, Comparison::OperationSlots},
    {"rewritesOwnSlot", DORVELNIX_BROKEN_REWRITES_OWN_SLOT_PATH, Comparison::OperationSlots},
    {"staysLoaded", DORVELNIX_BROKEN_STAYS_LOADED_PATH, Comparison::Unloaded},
    {"serialised", DORVELNIX_BROKEN_SERIALISED_PATH, Comparison::Hang},
    {"addDeviceHangs", DORVELNIX_BROKEN_ADD_DEVICE_HANGS_PATH, Comparison::Hang},
};

void PrintTo(const BrokenCase &broken, std::ostream *out) { *out << broken.name; }

class BrokenPlugin : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPlugin, FailsByItsFaultWithAShrunkSessionThatFailsAgain) {
    const BrokenCase &broken = GetParam();
    PhaseSettings settings;
    settings.seed = kSeed;
    if (broken.comparison == Comparison::Hang) {
        // These plug-ins do stop for good: any limit finds them.
        settings.run.hangLimit = std::chrono::milliseconds(500);
    }
    const PhaseResult result = runGeneratedPhase(broken.path, settings);
    ASSERT_TRUE(result.failure.has_value()) << result.loadError;
    const PhaseFailure &failure = *result.failure;
    const Comparison expected =
        broken.orElse && failure.comparison == *broken.orElse ? *broken.orElse : broken.comparison;
    EXPECT_STREQ(model::comparisonName(failure.comparison), model::comparisonName(expected))
        << failure.report;
    EXPECT_NE(failure.report.find(std::string("first difference (") + model::comparisonName(expected)),
              std::string::npos)
        << failure.report;
    EXPECT_LE(failure.shrunk.actions.size(), failure.generated.actions.size());
    // A thread stays inside a plug-in that hangs, and one that stays loaded
    // is no longer fresh in this process: nothing more can run on them here.
    if (broken.comparison == Comparison::Hang || broken.comparison == Comparison::Unloaded) {
        return;
    }
    EXPECT_LE(failure.shrunk.actions.size(), 6u) << failure.report;
    // The report's session fails again, and so does the session as
    // generated from the seed and its index alone.
    const std::optional<Mismatch> again = runSession(broken.path, failure.shrunk);
    ASSERT_TRUE(again.has_value());
    EXPECT_STREQ(model::comparisonName(again->comparison), model::comparisonName(expected));
    const std::optional<Mismatch> regenerated = runSession(broken.path, generate(kSeed, failure.session));
    ASSERT_TRUE(regenerated.has_value());
    EXPECT_STREQ(model::comparisonName(regenerated->comparison), model::comparisonName(expected));
}

INSTANTIATE_TEST_SUITE_P(Generated, BrokenPlugin, ::testing::ValuesIn(kBroken), caseName<BrokenCase>);

TEST(GeneratedReport, AScriptOfWhatTheHostDidAndWhatThePluginDidAgainstWhatItShould) {
    PhaseSettings settings;
    settings.seed = kSeed;
    const PhaseResult timeout = runGeneratedPhase(DORVELNIX_BROKEN_READKEY_TIMEOUT_PATH, settings);
    ASSERT_TRUE(timeout.failure.has_value());
    const std::string &report = timeout.failure->report;
    EXPECT_NE(report.find("session " + std::to_string(timeout.failure->session) + " of seed 20261224"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(".readKey()"), std::string::npos) << report;
    EXPECT_NE(report.find("  plug-in: read(count 1, time-out 60) on port "), std::string::npos) << report;
    EXPECT_NE(report.find("  wanted:  read(count 1, time-out 999) on port "), std::string::npos) << report;

    const PhaseResult buffer = runGeneratedPhase(DORVELNIX_BROKEN_TERMINATING_ZERO_PATH, settings);
    ASSERT_TRUE(buffer.failure.has_value());
    // The verdict first, and of the buffer only the bytes that differ.
    const std::string &bytes = buffer.failure->report;
    EXPECT_EQ(bytes.rfind("first difference (buffer: ", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("\n  byte 0 of the buffer: plug-in 00, wanted 5a\nduring: session "),
              std::string::npos)
        << bytes;
    EXPECT_EQ(bytes.find("returned"), std::string::npos) << bytes;
    EXPECT_EQ(reproduceArguments(kSeed, 17), "--seed 20261224 --session 17");
}

// Four entries at once, more threads than generated sessions use, every
// one mid-read when the next starts; the last raises the time-out.
TEST(GeneratedPhase, FourThreadsTakeTheirTurnsAgainstOurPlugin) {
    using namespace model::testing;
    const model::Session session = sessionOf({
        addDevice(0, 0),
        addDevice(1, 1),
        addDevice(2, 2),
        addDevice(3, 3),
        parallel({readPin(0, 1, "123\r"), readPin(1, 2, "45\r"),
                  operation(model::ActionKind::ReadKey, 2, {{1, 0x42, false}}), readPin(3, 22, "6\r")},
                 {0, 0, 0, 0, 1, 1, 1, 1, 2, 3, 3, 3, 3, 0, 1, 0, 1}),
        readPin(0, 1, "\r"),
    });
    const std::optional<Mismatch> mismatch = runSession(DORVELNIX_PLUGIN_PATH, session);
    EXPECT_FALSE(mismatch.has_value()) << describeMismatch(session, *mismatch);
}

TEST(GeneratedPhase, ALibraryWithoutAddDeviceIsALoadError) {
    const PhaseResult result = runGeneratedPhase(DORVELNIX_BROKEN_NO_ADD_DEVICE_PATH, PhaseSettings{});
    EXPECT_FALSE(result.passed());
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_NE(result.loadError.find("addDevice"), std::string::npos) << result.loadError;
}

TEST(GeneratedPhase, ATimeBudgetEndsTheRunEarly) {
    PhaseSettings settings;
    settings.seed = kSeed;
    settings.budget = std::chrono::milliseconds(1);
    std::vector<std::uint32_t> noted;
    settings.beforeSession = [&](std::uint32_t index) { noted.push_back(index); };
    settings.firstSession = 100;
    const PhaseResult result = runGeneratedPhase(DORVELNIX_PLUGIN_PATH, settings);
    EXPECT_TRUE(result.passed());
    EXPECT_GE(result.sessionsRun, 1u);
    EXPECT_LT(result.sessionsRun, kDefaultSessions);
    ASSERT_EQ(noted.size(), result.sessionsRun);
    EXPECT_EQ(noted.front(), 100u);
}

}  // namespace
}  // namespace dorvelnix::sessions
