// The observers' verdicts on plug-ins, each run in a child of its own
// (observed_host): every broken plug-in fails exactly the rows of its fault,
// with a text that names what it did; every sound one passes every row.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conformance/observers/ledger.h"
#include "conformance/observers/rows.h"
#include "host/process/child_process.h"

namespace {

using dorvelnix::host::ChildRun;
using dorvelnix::host::Ending;
using dorvelnix::host::runChild;

struct VerdictLine {
    std::string outcome;
    std::string detail;
};

// The verdicts observed_host reports on `library`, by row id.
std::map<std::string, VerdictLine> observe(const std::string &library,
                                           std::vector<std::string> options = {}) {
    options.push_back(library);
    constexpr std::chrono::seconds kLongest{60};
    ChildRun child = runChild(DORVELNIX_OBSERVED_HOST, options, dorvelnix::host::ChildLimits{kLongest}, true);
    // Starting a process can fail for a moment when the system is busy
    // (wine with many others at once), as check knows too.
    for (int retry = 0; retry < 2 && child.outcome.ending == Ending::ToolFailed; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child = runChild(DORVELNIX_OBSERVED_HOST, options, dorvelnix::host::ChildLimits{kLongest}, true);
    }
    EXPECT_EQ(child.outcome.ending, Ending::Exited) << child.outcome.why << "\n" << child.errors;
    EXPECT_EQ(child.exitCode, 0) << child.errors;
    std::map<std::string, VerdictLine> verdicts;
    std::size_t start = 0;
    while (start < child.output.size()) {
        std::size_t end = child.output.find('\n', start);
        end = end == std::string::npos ? child.output.size() : end;
        std::string line = child.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            verdicts[line.substr(0, first)] = {line.substr(first + 1, second - first - 1),
                                               line.substr(second + 1)};
        }
        start = end + 1;
    }
    return verdicts;
}

[[maybe_unused]] bool followsAllocator(const std::string &id) {
    for (const dorvelnix::observers::RowInfo &row : dorvelnix::observers::kRows) {
        if (id == row.id) {
            return dorvelnix::observers::followsAllocator(row.row);
        }
    }
    return false;
}

// A row a case fails, and words its failure text must hold.
struct Failing {
    const char *row;
    const char *mentions;
};

struct Case {
    const char *name;
    const char *library;
    std::vector<Failing> failing;
};

// Test names say which plug-in it is, not its bytes.
void PrintTo(const Case &tested, std::ostream *out) { *out << tested.name; }

// The broken and sound plug-ins beside ours (not in a sanitizer's build).
#if defined(DORVELNIX_OBSERVED_SOUND_MAPPED_POOL_PATH)
std::string recordBytes() { return std::to_string(18 * sizeof(void *)); }

#if defined(_WIN32)
constexpr char kOpened[] = "fopen(\"NUL\", \"r\") in readPin";
constexpr char kThread[] = "CreateThread(0, 0) in addDevice";
constexpr char kCppThread[] = "_beginthreadex(0, 4) in readPin";
constexpr char kCppJoin[] = "WaitForSingleObject(no time-out) in readPin";
constexpr char kProcess[] = "CreateProcessA((null), \"dorvelnix-no-such-program.exe\", (null)) in addDevice";
constexpr char kSleep[] = "Sleep(1 ms) in readKey";
// mingw's own printf, linked into the DLL, writes a character at a time.
constexpr char kPrinted[] = "fputc(stdout) in readPin";
constexpr char kLock[] = "EnterCriticalSection() in readPin";
#else
constexpr char kOpened[] = "fopen(\"/dev/null\", \"r\") in readPin";
constexpr char kThread[] = "pthread_create() in addDevice";
constexpr char kCppThread[] = "pthread_create() in readPin";
constexpr char kCppJoin[] = "pthread_join() in readPin";
constexpr char kProcess[] = "fork() in addDevice";
constexpr char kSleep[] = "usleep(1000) in readKey";
constexpr char kPrinted[] = "printf(\"dorvelnix: reading an entry in mode %d\\x0a\", ...) in readPin";
constexpr char kLock[] = "pthread_mutex_lock() in readPin";
#endif
#endif

// The register the broken plug-in clears behind its compiler's back, and
// the stack alignment the convention asks of a call.
#if defined(DORVELNIX_BROKEN_CLOBBERS_REGISTER_PATH) && defined(__x86_64__)
constexpr char kClobbered[] = "rbx not preserved";
#elif defined(DORVELNIX_BROKEN_CLOBBERS_REGISTER_PATH)
constexpr char kClobbered[] = "esi not preserved";
#endif
#if defined(_WIN32) && defined(__i386__)
constexpr char kMisaligned[] =
    "the port's read called with the stack 2 bytes off the 4-byte alignment of a call";
#else
constexpr char kMisaligned[] =
    "the port's read called with the stack 8 bytes off the 16-byte alignment of a call";
#endif

// Both rounding modes changed, the SSE one and the x87 one (whose word a
// Windows runtime starts otherwise).
#if defined(_WIN32)
constexpr char kRoundingChanged[] = "(the rounding mode changed) in readPin";
#else
constexpr char kRoundingChanged[] =
    "(the rounding mode changed) in readPin; the x87 control word left 0x0b7f where the caller had 0x037f "
    "(the rounding mode changed) in readPin";
#endif

#if defined(_WIN32)
constexpr char kPrecisionChanged[] = "(the precision changed) in readPin";
#else
constexpr char kPrecisionChanged[] =
    "the x87 control word left 0x027f where the caller had 0x037f (the precision changed) in readPin";
#endif

std::vector<Case> cases() {
    std::vector<Case> all = {{"Ours", DORVELNIX_PLUGIN_PATH, {}}};
#if defined(DORVELNIX_OBSERVED_SOUND_MAPPED_POOL_PATH)
    static const std::string smallRecord =
        "record 1 of load 1 (and 14 more records) starts 16 bytes before the end of a 16-byte block from "
        "malloc "
        "in addDevice; a record takes " +
        recordBytes() + " bytes";
    // The slot's name and bytes as the finding gives them, its bytes cleared.
    const auto clearedSlot = [](const std::string &name, std::size_t slot) {
        std::string text =
            "record 1 of load 1 (and 14 more records) got its host's bytes written by addDevice: " + name +
            " (bytes " + std::to_string(slot * sizeof(void *)) + "-" +
            std::to_string(slot * sizeof(void *) + sizeof(void *) - 1) + ") holds";
        for (std::size_t i = 0; i < sizeof(void *); ++i) {
            text += " 00";
        }
        return text + " where the allocator left ";
    };
    static const std::string firstSlot = clearedSlot("host slot 0", 0);
    static const std::string portHandleSlot = clearedSlot("portHandle", 1);
    static const std::string portOpsSlot = clearedSlot("portOps", 8);
    static const std::string lastSlot = clearedSlot("host slot 12", 12);
    static const std::string keptRecord =
        "free(the " + recordBytes() +
        "-byte block from malloc in addDevice that holds 1 record) in addDevice";
    const std::vector<Case> more = {
        {"RecordsFromCalloc", DORVELNIX_SOUND_CALLOC_PATH, {}},
        {"RecordsFromAStaticPool", DORVELNIX_SOUND_STATIC_POOL_PATH, {}},
        {"RecordsWithPrivateBytesAfterTheHosts", DORVELNIX_SOUND_TRAILING_BYTES_PATH, {}},
        {"OperationsWrittenAgain", DORVELNIX_SOUND_EVERY_CALL_PATH, {}},
        {"RecordsFromPagesItMaps", DORVELNIX_OBSERVED_SOUND_MAPPED_POOL_PATH, {}},
        {"RecordsFromNewGivenBackByADestructor", DORVELNIX_OBSERVED_SOUND_NEW_DESTRUCTOR_PATH, {}},
        {"PrintsInReadPin", DORVELNIX_OBSERVED_PRINTS_IN_READ_PIN_PATH, {{"library/no-output", kPrinted}}},
        {"WritesTheEntryToStandardError",
         DORVELNIX_OBSERVED_ENTRY_TO_STDERR_PATH,
         {{"library/no-output", "fwrite(8 bytes, stderr) in readPin"},
          {"library/no-entry-in-output",
           "the 8 characters of an entry the port typed reached standard error"}}},
        {"OpensAFile", DORVELNIX_OBSERVED_OPENS_FILE_PATH, {{"library/no-files", kOpened}}},
        {"ReadsTheEnvironment",
         DORVELNIX_OBSERVED_READS_ENVIRONMENT_PATH,
         // Three loads of five records each and 1024 to 3072 from eight
         // threads released together, as often as they had to go.
         {{"library/no-environment", "getenv(\"DORVELNIX_DEBUG\") in addDevice ("}}},
        // What the loader runs of it is watched too.
        {"ReadsTheEnvironmentWhileLoading",
         DORVELNIX_OBSERVED_READS_ENVIRONMENT_AT_LOAD_PATH,
         {{"library/no-environment", "getenv(\"DORVELNIX_DEBUG\") while loading (3 times)"}}},
        {"StartsAThread", DORVELNIX_OBSERVED_STARTS_THREAD_PATH, {{"library/no-threads", kThread}}},
        // Started and waited for by the C++ runtime on the plug-in's behalf.
        {"ReadsOnAThreadOfItsOwn",
         DORVELNIX_OBSERVED_CPP_THREAD_IN_READ_PIN_PATH,
         {
             {"library/no-threads", kCppThread},
             {"library/no-blocking", kCppJoin},
#if defined(_WIN32)
             // The runtime linked into the DLL keeps its thread bookkeeping.
             {"library/memory-after-unload", "after unload 3"},
#endif
         }},
        {"StartsAProcess", DORVELNIX_OBSERVED_STARTS_PROCESS_PATH, {{"library/no-processes", kProcess}}},
        {"SleepsInReadKey", DORVELNIX_OBSERVED_SLEEPS_IN_READ_KEY_PATH, {{"library/no-blocking", kSleep}}},
        {"TakesALock", DORVELNIX_OBSERVED_TAKES_LOCK_PATH, {{"library/no-locks", kLock}}},
#if defined(DORVELNIX_OBSERVED_SOUND_POLLS_PATH)
        {"PollsWithoutWaiting", DORVELNIX_OBSERVED_SOUND_POLLS_PATH, {}},
        {"PollsWaitingAMillisecond",
         DORVELNIX_OBSERVED_POLL_WAITS_PATH,
         {{"library/no-blocking", "select(0 s 1000 us) in readKey"}}},
#endif
        {"RecordsTooSmall", DORVELNIX_OBSERVED_SMALL_RECORD_PATH, {{"record/size", smallRecord.c_str()}}},
        {"WritesAHostByteInAddDevice",
         DORVELNIX_OBSERVED_HOST_BYTE_ON_ADD_PATH,
         {{"record/host-bytes-on-add", firstSlot.c_str()}}},
        {"WritesThePortHandleInAddDevice",
         DORVELNIX_OBSERVED_HOST_SLOT_PORT_HANDLE_PATH,
         {{"record/host-bytes-on-add", portHandleSlot.c_str()}}},
        {"WritesThePortTableInAddDevice",
         DORVELNIX_OBSERVED_HOST_SLOT_PORT_OPS_PATH,
         {{"record/host-bytes-on-add", portOpsSlot.c_str()}}},
        {"WritesTheLastHostSlotInAddDevice",
         DORVELNIX_OBSERVED_HOST_SLOT_LAST_PATH,
         {{"record/host-bytes-on-add", lastSlot.c_str()}}},
        {"LeaksItsRecords",
         DORVELNIX_OBSERVED_LEAKS_RECORDS_PATH,
         {{"library/memory-after-unload", "after unload 3: "}}},
        {"GivesARecordBackEarly",
         DORVELNIX_OBSERVED_FREES_RECORD_EARLY_PATH,
         {{"record/kept-until-unload", keptRecord.c_str()}}},
    };
    all.insert(all.end(), more.begin(), more.end());
#endif
#if defined(DORVELNIX_BROKEN_LEAVES_DIRECTION_FLAG_PATH)
    // The caller's execution state, left changed or given wrong to the port;
    // each beside a twin that changes the same and puts it back.
    const std::vector<Case> execution = {
#if defined(DORVELNIX_BROKEN_CLOBBERS_REGISTER_PATH)
        {"ClobbersARegister",
         DORVELNIX_BROKEN_CLOBBERS_REGISTER_PATH,
         {{"library/execution-state", kClobbered}}},
#endif
        {"LeavesTheDirectionFlagSet",
         DORVELNIX_BROKEN_LEAVES_DIRECTION_FLAG_PATH,
         {{"library/execution-state", "the direction flag left set in readKey"}}},
        {"LeavesMmxState",
         DORVELNIX_BROKEN_LEAVES_MMX_PATH,
         {{"library/execution-state", "the x87 stack left with 8 of its 8 registers in use"}}},
        {"CallsThePortWithMmxState",
         DORVELNIX_BROKEN_MMX_AT_PORT_READ_PATH,
         {{"library/port-call-state",
           "the port's read called with 8 of the x87 stack's 8 registers in use"}}},
        {"LeavesTheRoundingModeChanged",
         DORVELNIX_BROKEN_LEAVES_ROUNDING_MODE_PATH,
         {{"library/execution-state", kRoundingChanged},
          {"library/thread-state", "the floating-point environment changed"}}},
        {"LeavesTheX87PrecisionChanged",
         DORVELNIX_BROKEN_LEAVES_X87_PRECISION_PATH,
         {{"library/execution-state", kPrecisionChanged},
          {"library/thread-state", "the floating-point environment changed"}}},
        {"SetsFlushToZeroWhileLoading",
         DORVELNIX_BROKEN_FLUSH_TO_ZERO_AT_LOAD_PATH,
         {{"library/execution-state", "(flush-to-zero set, denormals-are-zero set) while loading"},
          {"library/thread-state", "the floating-point environment changed"}}},
        {"CallsThePortOnAMisalignedStack",
         DORVELNIX_BROKEN_MISALIGNED_PORT_READ_PATH,
         {{"library/port-call-state", kMisaligned}}},
        {"SavesTheRegisterItUses", DORVELNIX_SOUND_SAVES_REGISTER_PATH, {}},
        {"ClearsTheDirectionFlagAgain", DORVELNIX_SOUND_CLEARS_DIRECTION_FLAG_PATH, {}},
        {"EndsMmxWithEmms", DORVELNIX_SOUND_ENDS_MMX_PATH, {}},
        {"RestoresTheRoundingMode", DORVELNIX_SOUND_RESTORES_ROUNDING_MODE_PATH, {}},
        {"RestoresFlushToZeroWhileLoading", DORVELNIX_SOUND_RESTORES_FLUSH_TO_ZERO_PATH, {}},
        {"CallsThePortOnAnAlignedStack", DORVELNIX_SOUND_ALIGNED_PORT_READ_PATH, {}},
    };
    all.insert(all.end(), execution.begin(), execution.end());
#endif
#if defined(DORVELNIX_SOUND_OTHER_COMPILER)
    all.push_back({"OursBuiltWithTheOtherCompiler", DORVELNIX_SOUND_OTHER_COMPILER, {}});
#endif
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
    // Under a sanitizer the rows of the allocator are not observed, and the
    // faults that only they catch are the sanitizer's to report (it ends
    // the child: an overrun, a leak, a use after free).
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const Case &tested) {
                                 return !tested.failing.empty() &&
                                        std::all_of(
                                            tested.failing.begin(), tested.failing.end(),
                                            [](const Failing &row) { return followsAllocator(row.row); });
                             }),
              all.end());
#endif
    return all;
}

class ObserversTest : public testing::TestWithParam<Case> {};

TEST_P(ObserversTest, FailsExactlyTheRowsOfItsFault) {
    const Case &tested = GetParam();
    const std::map<std::string, VerdictLine> verdicts = observe(tested.library);
    ASSERT_EQ(verdicts.size(), dorvelnix::observers::kRowCount);
    for (const auto &[id, verdict] : verdicts) {
        const Failing *expected = nullptr;
        for (const Failing &failing : tested.failing) {
            if (id == failing.row) {
                expected = &failing;
            }
        }
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
        if (followsAllocator(id)) {
            EXPECT_EQ(verdict.outcome, "not-observed") << id;
            continue;
        }
#endif
        if (expected == nullptr) {
            EXPECT_EQ(verdict.outcome, "passed") << id << ": " << verdict.detail;
        } else {
            EXPECT_EQ(verdict.outcome, "failed") << id;
            EXPECT_NE(verdict.detail.find(expected->mentions), std::string::npos)
                << id << ": " << verdict.detail << "\nwant: " << expected->mentions;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, ObserversTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &named) {
                             return std::string(named.param.name);
                         });

// The ledger of blocks the plug-in holds, as full as it is let be, given
// back in an order that breaks its probe runs everywhere: every block is
// found while held and gone once given back, and the room comes back whole.
TEST(Ledger, FindsEveryBlockWhileHeldAndNoneOnceGivenBack) {
    namespace ledger = dorvelnix::observers::ledger;
    constexpr std::size_t kBlocks = 12000;  // three quarters of its slots, where it stops taking
    constexpr std::size_t kApart = 256;     // more than a block and its spare bytes
    std::vector<unsigned char> memory(kBlocks * kApart);
    std::vector<std::size_t> order(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        order[i] = (i * 7919) % kBlocks;  // 7919 is prime to 12000: every block once
    }
    const auto at = [&memory](std::size_t block) { return memory.data() + block * kApart; };
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            ASSERT_TRUE(
                ledger::taken(at(i), 16, 0, ledger::Given::Pattern, ledger::Returner::CFree, "malloc"))
                << "round " << round << ", block " << i;
        }
        for (std::size_t i = 0; i < kBlocks; ++i) {
            const std::size_t block = order[i];
            ledger::Block found;
            ASSERT_TRUE(ledger::blockHolding(reinterpret_cast<std::uintptr_t>(at(block)), found)) << block;
            EXPECT_EQ(ledger::released(at(block), "free"), ledger::Release::GoAhead);
            ASSERT_FALSE(ledger::blockHolding(reinterpret_cast<std::uintptr_t>(at(block)), found))
                << "block " << block << " still held once given back";
        }
    }
    // Given back while addDevice runs, each is kept back until it ends, and
    // then every one is handed over, whichever slot it has.
    ledger::addDeviceStarted();
    for (std::size_t i = 0; i < kBlocks; ++i) {
        ASSERT_TRUE(ledger::taken(at(i), 16, 0, ledger::Given::Pattern, ledger::Returner::CFree, "malloc"));
        ASSERT_EQ(ledger::released(at(i), "free"), ledger::Release::KeepBack);
    }
    ASSERT_TRUE(ledger::addDeviceEnded());
    std::size_t settled = 0;
    for (std::vector<ledger::Block> some = ledger::settle(); !some.empty(); some = ledger::settle()) {
        settled += some.size();
    }
    EXPECT_EQ(settled, kBlocks);
}

// Calls of addDevice that overlap: only the end of the last one running
// says that none runs any more.
TEST(Ledger, TellsTheEndOfTheLastAddDeviceRunning) {
    namespace ledger = dorvelnix::observers::ledger;
    ledger::addDeviceStarted();
    ledger::addDeviceStarted();
    EXPECT_FALSE(ledger::addDeviceEnded());
    EXPECT_TRUE(ledger::addDeviceEnded());
    ledger::addDeviceStarted();
    EXPECT_TRUE(ledger::addDeviceEnded());
}

#if defined(DORVELNIX_OBSERVED_ENTRY_TO_STDERR_PATH)
// What the plug-in wrote is shown, but an entry's characters only as '*'
// unless the host was asked to reveal them.
TEST(ObserversOutput, ShowsTheEntryMaskedUnlessRevealed) {
    const std::string masked = observe(DORVELNIX_OBSERVED_ENTRY_TO_STDERR_PATH)["library/no-output"].detail;
    EXPECT_NE(masked.find("\"********\\x0a"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("47110815"), std::string::npos) << masked;
    const std::string revealed =
        observe(DORVELNIX_OBSERVED_ENTRY_TO_STDERR_PATH, {"--reveal"})["library/no-output"].detail;
    EXPECT_NE(revealed.find("\"47110815\\x0a"), std::string::npos) << revealed;
}
#endif

}  // namespace
