// dorvelnix-host end to end: the real plug-in, the host and the keypad
// simulator together through a pseudo-terminal, run as a person runs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>
#endif

#include "library_files.h"
#include "run_host.h"

namespace dorvelnix::host::testing {
namespace {

using Args = std::vector<std::string>;

// Each case is one run of the tool, compared with its whole standard output and its exit code. A
// new row in kEntryCases is enough to add a test, as long as its name stays distinct after
// caseName has turned it into an identifier.
struct EntryCase {
    const char *name;
    Args arguments;
    // Zero also demands an empty standard error, and a case with another code must put something
    // there.
    int exitCode;
    // Compared byte for byte, so the final newline counts, and so does the space after "entry:"
    // when no character was stored.
    std::string out;
};

// Fast time-outs for the cases where the keypad goes silent: 5 ms a unit.
const std::vector<EntryCase> kEntryCases = {
    {"mode 1, masked",
     {"read-pin", "--mode", "1", "--keys", "1234<enter>"},
     0,
     "readPin (mode 1): 4, the entry ended normally\ncharacters: 4\nentry: ****\n"},
    {"mode 2, revealed",
     {"read-pin", "--mode", "2", "--keys", "56<enter>", "--reveal"},
     0,
     "readPin (mode 2): 2, the entry ended normally\ncharacters: 2\nentry: 56\n"},
    {"mode 11 skips 0x02",
     {"read-pin", "--mode", "11", "--keys", "7<0x02>8<enter>", "--reveal"},
     0,
     "readPin (mode 11): 2, the entry ended normally\ncharacters: 2\nentry: 78\n"},
    {"mode 22 with pauses",
     {"read-pin", "--mode", "22", "--keys", "9<wait:30>0<enter>", "--key-delay", "10", "--reveal"},
     0,
     "readPin (mode 22): 2, the entry ended normally\ncharacters: 2\nentry: 90\n"},
    {"clear discards what was typed",
     {"read-pin", "--keys", "12<clear>345<enter>", "--reveal"},
     0,
     "readPin (mode 1): 3, the entry ended normally\ncharacters: 3\nentry: 345\n"},
    {"0x03 ends the entry as Enter does",
     {"read-pin", "--keys", "12<end-etx>"},
     0,
     "readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: **\n"},
    {"'b' ends the entry, skipped bytes are not stored",
     {"read-pin", "--keys", "<skip-stx>1<skip-a>2<end-b>", "--reveal"},
     0,
     "readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: 12\n"},
    {"an ending key alone",
     {"read-pin", "--keys", "<end-etx>"},
     0,
     "readPin (mode 1): 0, the entry ended normally\ncharacters: 0\nentry: \n"},
    {"a silent keypad times out",
     {"read-pin", "--keys", "12", "--timeout-unit-ms", "5", "--reveal"},
     8,
     "readPin (mode 1): -2, no key came within 60 units of 5 ms = 0.3 s\ncharacters: 0\nentry: \n"},
    {"step mode 1, masked",
     {"step", "--mode", "1", "--keys", "1<clear>2<enter>"},
     0,
     "beginEntryMode1: 0, the entry started\nkey 1: *\nkey 2: <clear>\nkey 3: *\nkey 4: <enter>\n"
     "endEntry: 0\n"},
    {"step mode 2, revealed, ended by 0x03",
     {"step", "--mode", "2", "--keys", "3<skip-a><end-etx>4", "--reveal"},
     0,
     "beginEntryMode2: 0, the entry started\nkey 1: 3\nkey 2: <skip-a>\nkey 3: <end-etx>\nendEntry: 0\n"},
    {"step on a silent keypad",
     {"step", "--mode", "2", "--keys", "5", "--timeout-unit-ms", "1"},
     8,
     "beginEntryMode2: 0, the entry started\nkey 1: *\nkey 2: none, no key came within 999 units of 1 ms = "
     "0.999 s\nendEntry: 0\n"},
    {"step takes the key 0x00 for a key, not for a failed read",
     {"step", "--mode", "1", "--keys", "<0x00>5<enter>"},
     0,
     "beginEntryMode1: 0, the entry started\nkey 1: * (readKey gives this key the result of a failed read; "
     "the "
     "port read a key, so the entry goes on)\nkey 2: *\nkey 3: <enter>\nendEntry: 0\n"},
    {"step --json flags the key 0x00 that readKey gave the result of a failed read",
     {"step", "--mode", "1", "--keys", "<0x00>5<enter>", "--json"},
     0,
     "{\"schemaVersion\": 1, \"command\": \"step\", \"mode\": 1, \"begin\": 0, "
     "\"beginMeaning\": \"the entry started\", "
     "\"keys\": [{\"number\": 1, \"name\": \"*\", \"asFailedRead\": true}, "
     "{\"number\": 2, \"name\": \"*\", \"asFailedRead\": false}, "
     "{\"number\": 3, \"name\": \"<enter>\", \"asFailedRead\": false}], \"count\": 3, "
     "\"endedBy\": \"<enter>\", \"end\": 0}\n"},
};

// GoogleTest finds this through the namespace of the type, so it must stay beside EntryCase. A
// failing case is then shown by its name and not as a dump of its bytes.
void PrintTo(const EntryCase &entry, std::ostream *os) { *os << entry.name; }

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, ReadsThroughTheSimulator) {
    const EntryCase &entry = GetParam();
    const HostRun run = runHost(entry.arguments);
    EXPECT_EQ(run.out, entry.out);
    EXPECT_EQ(run.exitCode, entry.exitCode) << run.err;
    // Compares two truths, so it works both ways: a run that succeeds but prints a warning fails
    // here, and so does a run that fails without a word.
    EXPECT_EQ(run.err.empty(), entry.exitCode == 0) << run.err;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so every other byte
// becomes '_': "mode 1, masked" turns into "mode_1__masked". Names that differ only in punctuation
// or spaces would come out equal, and GoogleTest refuses duplicates.
std::string caseName(const char *name) {
    std::string id;
    for (const char *c = name; *c != '\0'; ++c) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        id += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return id;
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase> &param) {
                             return caseName(param.param.name);
                         });

// A Windows command line holds at most 32 767 characters.
#if defined(_WIN32)
constexpr int kLongScriptTens = 1500;
#else
// Ten digits and "<clear>" take 17 characters, so 2000 groups make 34 000, more than a Windows
// command line holds. The 1500 groups used there make 25 500 and leave room for the program's path
// and the other arguments.
constexpr int kLongScriptTens = 2000;
#endif

TEST(HostLongScriptTest, TwentyThousandKeysEndWithTheRightEntry) {
    // 20 000 digits (15 000 on Windows), each ten of them cleared again, then
    // the entry itself.
    std::string script;
    // Each group must leave the entry empty again. If a single <clear> were lost or came late, the
    // result would hold more than the two characters typed at the end.
    for (int i = 0; i < kLongScriptTens; ++i) {
        script += "1234567890<clear>";
    }
    script += "42<enter>";
    const HostRun run = runHost({"read-pin", "--keys", script, "--reveal"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: 42\n");
}

TEST(HostSecretTest, NeverPrintsTheEntryWithoutReveal) {
    // No other text of these runs has a 9 in it.
    for (const Args &arguments :
         {Args{"read-pin", "--keys", "9999<enter>"}, Args{"step", "--mode", "1", "--keys", "9999<enter>"}}) {
        const HostRun run = runHost(arguments);
        // Stops the test at a failed run: the searches below would pass on output that merely
        // lacks the entry because nothing was read.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find('9'), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find('9'), std::string::npos) << run.err;
    }
}

// Checks the order of the port calls as well as their text: one trace line for each call, from
// open through the four single-byte reads to close, and the same for both commands.
TEST(HostTraceTest, ShowsEveryPortCallWithTheEntryMasked) {
    for (const char *command : {"read-pin", "step"}) {
        SCOPED_TRACE(command);
        const HostRun masked = runHost({command, "--keys", "9<clear>9<end-b>", "--trace"});
        ASSERT_EQ(masked.exitCode, 0) << masked.err;
        const std::vector<std::string> lines = linesOf(masked.err);
        // The four reads belong to the four keys: the digit 9 masked as **, <clear> as 08, the
        // second 9 masked again, and the ending 'b' as 62. Keys that are not part of the entry
        // stay readable without --reveal.
        const std::vector<std::string> calls = {
            "open(0) -> 0", "write(82, count 1) -> 1", "flush() -> 0", ": **", ": 08", ": **",
            ": 62",         "write(83, count 1) -> 1", "close() -> 0"};
        // Must stop the test on a mismatch, because the loop indexes lines by the size of calls.
        ASSERT_EQ(lines.size(), calls.size()) << masked.err;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. The same form is used for the tool's name further down.
            EXPECT_EQ(lines[i].rfind("trace ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(calls[i]), std::string::npos) << lines[i];
        }
        // 39 is the hexadecimal code of the character '9', the form in which an unmasked read
        // would give the digit away.
        EXPECT_EQ(masked.err.find(": 39"), std::string::npos) << masked.err;

        // The counterpart of the check above: with --reveal the byte does appear as 39, which
        // shows that the masked run was searched for the right text.
        const HostRun shown = runHost({command, "--keys", "9<enter>", "--trace", "--reveal"});
        EXPECT_NE(shown.err.find("-> 1: 39"), std::string::npos) << shown.err;
    }
}

TEST(HostTraceTest, AFailedCallShowsItsCause) {
    // One key and then silence: the read after it waits 60 units of 1 ms, about 0.06 s, and
    // returns 0 bytes. The trace has to give the reason, since the 0 alone does not.
    const HostRun run = runHost({"read-pin", "--keys", "1", "--timeout-unit-ms", "1", "--trace"});
    EXPECT_EQ(run.exitCode, 8) << run.err;
    EXPECT_NE(run.err.find("read(count 1, timeout 60) -> 0: timed out"), std::string::npos) << run.err;
    const HostRun missing = runHost({"read-pin", "--port", "/nonexistent/ttyS9", "--trace"});
    EXPECT_NE(missing.err.find("open(0) -> -1 (cannot open /nonexistent/ttyS9"), std::string::npos)
        << missing.err;
}

// What differs on Windows: the null device, a crash's name.
#if defined(_WIN32)
const std::string kNullDevice = "NUL";
// The null device can be opened but is no serial port, so it gets past opening and fails at the
// configuration step.
const std::string kNotConfigurable = "cannot configure NUL: not a serial port";
constexpr char kCrash[] = "exception 0xC0000005 (access violation)";
// The system's own words for a missing file, with their number: "The
// system cannot find the file specified (error 2)".
std::string systemWordsForAMissingFile() {
    // Zero-filled, so that a failed FormatMessageA leaves an empty string and not stray bytes. The
    // flag to ignore inserts is needed because no arguments are passed for placeholders in the
    // message.
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                   0, text, sizeof text, nullptr);
    std::string words = text;
    // System messages end in a full stop and a line break, while the tool's message is one line.
    // The loop takes these off from the end and leaves any such character within the text alone;
    // the check for empty comes first because back() needs a character.
    while (!words.empty() && std::string("\r\n. ").find(words.back()) != std::string::npos) {
        words.pop_back();
    }
    return words + " (error 2)";
}
const std::string kMissingFile = systemWordsForAMissingFile();
#else
const std::string kMissingFile = "No such file or directory";
const std::string kNullDevice = "/dev/null";
const std::string kNotConfigurable = "cannot configure /dev/null: Inappropriate ioctl";
constexpr char kCrash[] = "SIGSEGV";
#endif

// One run that must fail, with its exit code and a piece of its message. Unlike EntryCase it does
// not look at standard output.
struct FailureCase {
    const char *name;
    Args arguments;
    // The code tells the kind of failure: 2 a bad command line, 3 a plug-in file that is missing,
    // 4 one that does not load, 5 no addDevice, 6 the wrong device type, 7 the serial device, 9 no
    // record, 10 a crash. Scripts can depend on these, so changing one changes the tool's
    // interface.
    int exitCode;
    std::string message;  // part of the one line on standard error
};

// Gives the path of a text file with a library's name. The file exists, so loading it must fail as
// "cannot load" with code 4 and not as a missing file with code 3.
std::string notALibrary() {
    // The static runs the lambda at the first call only, so both cases that use the path share one
    // file.
    static const std::string path = [] {
        std::string name = ::testing::TempDir() + "dorvelnix-not-a-library.so";
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the path is handed out.
        std::ofstream(name) << "not a library\n";
        return name;
    }();
    return path;
}

// Rows may call functions: building the list also writes the file of notALibrary(), before any
// case can use it. Several rows come in pairs, one for read-pin or step and one for check, because
// both ways must report the same fault with the same code.
std::vector<FailureCase> failureCases() {
    return {
        {"no command", {}, 2, "no command given"},
        {"unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {"unknown option", {"read-pin", "--loud", "--keys", "1"}, 2, "unknown option '--loud'"},
        {"option without value", {"read-pin", "--keys"}, 2, "option --keys needs a value"},
        {"unknown whole-entry mode", {"read-pin", "--mode", "3", "--keys", "1"}, 2, "unknown --mode '3'"},
        {"unknown stepwise mode", {"step", "--mode", "11", "--keys", "1"}, 2, "unknown --mode '11'"},
        {"unknown key name", {"read-pin", "--keys", "1<ok>"}, 2, "unknown key <ok>"},
        {"unsupported baud", {"read-pin", "--port", kNullDevice, "--baud", "1234"}, 2, "unsupported --baud"},
        {"two key sources", {"read-pin", "--keys", "1", "--port", kNullDevice}, 2, "choose one of"},
        {"no key source and no terminal", {"read-pin"}, 2, "no keys for the simulated PIN pad"},
        {"missing plug-in",
         {"read-pin", "--plugin", "/nonexistent/libpin.so", "--keys", "1<enter>"},
         3,
         "/nonexistent/libpin.so: " + kMissingFile},
        {"a missing plug-in named as given",
         {"read-pin", "--plugin", "nosuch.so", "--keys", "1<enter>"},
         3,
         "dorvelnix-host: plug-in nosuch.so: " + kMissingFile},
        {"not a library", {"read-pin", "--plugin", notALibrary(), "--keys", "1<enter>"}, 4, "cannot load"},
        {"no addDevice",
         {"step", "--plugin", DORVELNIX_BROKEN_NO_ADD_DEVICE, "--keys", "1<enter>"},
         5,
         "has no addDevice export"},
        {"null record",
         {"read-pin", "--plugin", DORVELNIX_BROKEN_NULL_RECORD, "--keys", "1<enter>"},
         9,
         "addDevice returned no record"},
        {"crash in readPin",
         {"read-pin", "--plugin", DORVELNIX_BROKEN_CRASH_IN_READ_PIN, "--keys", "1<enter>"},
         10,
         std::string("the plug-in crashed in readPin: ") + kCrash},
        {"crash in readKey",
         {"step", "--plugin", DORVELNIX_BROKEN_UNSTABLE, "--keys", "1<0xff>"},
         10,
         std::string("the plug-in crashed in readKey: ") + kCrash},
        {"wrong device type",
         {"read-pin", "--plugin", DORVELNIX_BROKEN_DEVICE_TYPE, "--keys", "1<enter>"},
         6,
         "drives device type \"pos\", not \"pin\""},
        {"serial device cannot be opened",
         {"read-pin", "--port", "/nonexistent/ttyS9"},
         7,
         "cannot open /nonexistent/ttyS9"},
        {"serial device cannot be configured", {"step", "--port", kNullDevice}, 7, kNotConfigurable},
        {"check without a plug-in", {"check"}, 2, "check needs the plug-in"},
        {"check of a missing file", {"check", "/nonexistent/libpin.so"}, 3, kMissingFile},
        {"check of a missing plug-in named as given", {"check", "nosuch.so"}, 3, "plug-in nosuch.so: "},
        {"check of a non-library", {"check", notALibrary()}, 4, "cannot load"},
        {"check without addDevice", {"check", DORVELNIX_BROKEN_NO_ADD_DEVICE}, 5, "has no addDevice export"},
        {"check with a bad time limit",
         {"check", DORVELNIX_PLUGIN_PATH, "--time-limit", "soon"},
         2,
         "bad --time-limit"},
    };
}

void PrintTo(const FailureCase &failure, std::ostream *os) { *os << failure.name; }

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

// The message has to be complete in itself: it starts with the tool's name, contains the expected
// piece and takes exactly one line, so usage text printed after an error would fail the test.
TEST_P(FailureTest, SaysWhatIsWrongInOneLine) {
    const FailureCase &failure = GetParam();
    const HostRun run = runHost(failure.arguments);
    EXPECT_EQ(run.exitCode, failure.exitCode) << run.err;
    EXPECT_EQ(run.err.rfind("dorvelnix-host: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureTest, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase> &param) {
                             return caseName(param.param.name);
                         });

// A plug-in's fault chosen for the runs while this lives (see
// tests/broken/chosen_fault.cpp).
class ProcessFault {
public:
    // Works through this process's environment, which a child started during the object's life can
    // inherit. Use one at a time: the destructor clears the variable and does not bring back an
    // earlier value, so the end of an inner object would also end the outer one's fault.
    explicit ProcessFault(const std::string &fault) { set(fault); }
    ~ProcessFault() { set(""); }
    // A copy would clear the shared variable when it is destroyed, while the original still counts
    // on it.
    ProcessFault(const ProcessFault &) = delete;
    ProcessFault &operator=(const ProcessFault &) = delete;

private:
    static void set(const std::string &fault) {
#if defined(_WIN32)
        _putenv_s("DORVELNIX_BROKEN_FAULT", fault.c_str());
#else
        // The last argument lets the call replace an existing value; without it the destructor
        // could not clear the fault and a later one could not be set.
        setenv("DORVELNIX_BROKEN_FAULT", fault.c_str(), 1);
#endif
    }
};

// A result that nobody receives must not count as success. Each of these runs would otherwise have
// no reason to fail, so exit code 12 can come only from the lost output; the list covers text,
// JSON and help.
TEST(HostOutputTest, OutputThatCannotBeWrittenIsTheToolsOwnFailure) {
    const Args runs[] = {
        {"read-pin", "--keys", "12<enter>"},
        {"step", "--keys", "1<enter>"},
        {"check", DORVELNIX_PLUGIN_PATH, "--filter", "record/device-type"},
        {"check", DORVELNIX_PLUGIN_PATH, "--filter", "record/device-type", "--json"},
        {"--help"},
    };
    for (const Args &arguments : runs) {
        // front() and back() need at least one argument in each run; for "--help" both are the
        // same one.
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const HostRun run = runHostWithOutputGone(arguments);
        EXPECT_EQ(run.exitCode, 12) << run.err;
        EXPECT_NE(run.err.find("dorvelnix-host: cannot go on: cannot write standard output"),
                  std::string::npos)
            << run.err;
    }
}

// --filter and --exclude take one value at each use: --help shows one, and
// a plug-in after one is a plug-in.
TEST(HostHelpTest, AnOptionTakingOneValueAtEachUseShowsOneValue) {
    const HostRun help = runHost({"check", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    // The trailing space is part of the search, so the position after it is where the "..." of a
    // repeatable value would stand.
    for (const char *option : {"--filter PATTERN ", "--exclude PATTERN "}) {
        const std::size_t at = help.out.find(option);
        ASSERT_NE(at, std::string::npos) << help.out;
        EXPECT_NE(help.out.compare(at + std::strlen(option), 3, "..."), 0) << help.out;
    }
    // The plug-ins do take several values at once, so here the dots must appear.
    EXPECT_NE(help.out.find("plugins PLUGIN ..."), std::string::npos) << help.out;
    // The plug-in stands between two filters. If --filter took all values that follow, the path
    // would be read as a pattern and no plug-in would be left. Two scenarios also show that the
    // second --filter adds to the first and does not replace it.
    const HostRun run = runHost(
        {"check", "--filter", "record/device-type", DORVELNIX_PLUGIN_PATH, "--filter", "record/distinct"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("2 scenarios: 2 passed"), std::string::npos) << run.out;
}

// The plug-in closes the streams in addDevice, before the entry is read, and the result must still
// reach the caller in full.
TEST(HostOutputTest, APluginThatClosesStandardOutputAndErrorLeavesTheResultLine) {
    const ProcessFault fault("close-output@addDevice");
    const HostRun run =
        runHost({"read-pin", "--plugin", DORVELNIX_BROKEN_CHOSEN_FAULT, "--keys", "12<enter>"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: **\n");
}

// A plug-in that ends the process during loading or an operation is
// reported as doing so, with its own exit code, whatever way it chose.
TEST(HostPluginEndingTest, APluginThatEndsTheProcessIsToldAsSuch) {
    struct Case {
        const char *fault;
        const char *command;
        const char *says;
    };
    const Case cases[] = {
        {"exit@load", "read-pin", "in its initialisation: it called exit"},
        {"exit@readPin", "read-pin", "in readPin: it called exit"},
        {"exit@readKey", "step", "in readKey: it called exit"},
        {"abort@addDevice", "read-pin", "in addDevice: it aborted"},
        {"abort@readKey", "step", "in readKey: it aborted"},
        {"throw@readPin", "read-pin", "in readPin: it "},
#if !defined(_WIN32)
        // A Windows loader takes the exception as the load's failure.
        {"throw@load", "step", "in its initialisation: it let a C++ exception out"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Lives for one turn of the loop, so a fault is cleared before the next one is set.
        const ProcessFault fault(c.fault);
        const HostRun run =
            runHost({c.command, "--plugin", DORVELNIX_BROKEN_CHOSEN_FAULT, "--keys", "1<enter>"});
        EXPECT_EQ(run.exitCode, 13) << run.err;
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        // Looks at the last line only and wants it to begin with this text. Lines before it are
        // allowed, since a runtime may print its own words on an abort or an uncaught exception.
        // The row for throw@readPin ends at "it ", which leaves open how the end is described
        // there.
        EXPECT_EQ(lines.back().find(std::string("dorvelnix-host: the plug-in ended the process ") + c.says),
                  0u)
            << run.err;
    }
}

#if !defined(_WIN32)
// An interruption the plug-in does not end with (its readKey never returns)
// leaves the tool running; a second one ends it at once, by that signal,
// saying so.
TEST(HostInterruptionTest, ASecondInterruptionEndsTheToolAtOnce) {
    const std::filesystem::path noted =
        std::filesystem::temp_directory_path() / "dorvelnix_second_signal.pids";
    // A file left by an earlier run would look as if the plug-in had already arrived in readKey,
    // and the first signal would be sent too early.
    std::filesystem::remove(noted);
    // Has to be set before the spawn, because the child gets a copy of environ as it is at that
    // moment.
    setEnvironment("DORVELNIX_TEST_PID_FILE", noted.string());
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    HostArgv argv({"step", "--plugin", DORVELNIX_BROKEN_NOTED_HANG, "--keys", "1<enter>"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The child's standard error goes into the pipe, and the next action closes the read end,
    // which only the test needs.
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    pid_t host = -1;
    const int spawned = posix_spawn(&host, DORVELNIX_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its own write end. While it stays open, the read loop below never sees
    // the end of the pipe and would hang.
    close(errors[1]);
    ASSERT_EQ(spawned, 0);
    // In readKey once it has noted itself there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The error_code form keeps a file that does not exist yet from throwing. A size above zero is
    // needed as well, since the file can exist for a moment before anything is written to it.
    const auto inReadKey = [&noted] {
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(noted, missing);
        return !missing && size > 0;
    };
    while (!inReadKey() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    kill(host, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With WNOHANG, waitpid returns 0 while the child still runs and its process id once it has
    // ended, so 0 is the good answer here.
    EXPECT_EQ(waitpid(host, &status, WNOHANG), 0) << "the first SIGINT ended the tool";
    // Again until it ends: two signals sent before the first is taken would
    // be one.
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        kill(host, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(host, &status, WNOHANG) == host;
    }
    // Kills and reaps the tool before the assertion below can leave the test; otherwise a failed
    // test would leave a hanging process behind. The blocking wait is fine after SIGKILL.
    if (!ended) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    ASSERT_TRUE(ended) << "a second SIGINT did not end the tool";
    std::string said;
    char chunk[4096];
    // Read only after the tool has ended, so what it says must fit the pipe's buffer. The loop
    // ends at 0, when no writer is left, or at an error.
    for (ssize_t got = 0; (got = read(errors[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    close(errors[0]);
    std::filesystem::remove(noted);
    // The tool must die by the signal itself and not exit with a code of its own, so that a
    // calling shell sees an interruption. WTERMSIG has a meaning only when this holds.
    ASSERT_TRUE(WIFSIGNALED(status)) << said;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_NE(said.find("dorvelnix-host: SIGINT again: stopping at once\n"), std::string::npos) << said;
}
#endif

#if !defined(_WIN32)
// check interrupted while a plug-in hangs in a child: the tool ends every
// child process, says so, and ends by the signal.
TEST(HostInterruptionTest, AnInterruptedCheckEndsItsChildrenAndSaysSo) {
    // The process id in the name keeps test programs that run at the same time from reading each
    // other's file.
    const std::filesystem::path noted =
        std::filesystem::temp_directory_path() / ("dorvelnix_interrupted_check_" + std::to_string(getpid()));
    std::filesystem::remove(noted);
    setEnvironment("DORVELNIX_TEST_PID_FILE", noted.string());
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    HostArgv argv({"check", DORVELNIX_BROKEN_NOTED_HANG, "--sessions", "0", "--time-limit", "300"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    pid_t host = -1;
    const int spawned = posix_spawn(&host, DORVELNIX_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    ASSERT_EQ(spawned, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<pid_t> hanging;
    // The file is opened afresh in each turn, as it may not exist yet; a stream that failed to
    // open yields no number and the loop goes on. All ids found in one reading are kept for the
    // check at the end.
    while (hanging.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(noted);
        for (long pid = 0; file >> pid;) {
            hanging.push_back(static_cast<pid_t>(pid));
        }
    }
    ASSERT_FALSE(hanging.empty()) << "the plug-in never hung in a child";
    // One signal must be enough here, unlike with step above, where the plug-in hangs in readKey
    // and only a second one ends the tool.
    kill(host, SIGINT);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = waitpid(host, &status, WNOHANG) == host;
    }
    if (!ended) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    std::string said;
    char chunk[4096];
    for (ssize_t got = 0; (got = read(errors[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    close(errors[0]);
    std::filesystem::remove(noted);
    ASSERT_TRUE(ended) << "one SIGINT did not end check";
    // Having ended them, it ends by the signal, as an interrupted program does.
    ASSERT_TRUE(WIFSIGNALED(status)) << said;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_NE(said.find("interrupted by SIGINT: every child process of check has been ended"),
              std::string::npos)
        << said;
    for (const pid_t pid : hanging) {
        // Signal 0 delivers nothing and only asks whether the process exists. A child that ended
        // but was never reaped still exists, so the tool has to wait for its children as well as
        // kill them.
        EXPECT_NE(kill(pid, 0), 0) << "child " << pid << " still runs";
    }
}
#endif

// The tool and its plug-in unpacked into a folder whose name no code page
// but Unicode holds: every path works, and shows as written.
TEST(HostUnicodePathTest, RunsFromAFolderNamedWithAccentsAndAEuroSign) {
    namespace fs = std::filesystem;
    // The bytes are UTF-8, which u8path expects on every platform; the plain constructor would
    // read them in the active code page on Windows. Take care when changing the text: a
    // hexadecimal escape also swallows a following letter from a to f.
    const fs::path folder = fs::u8path(ownTemporaryPath("D\xc3\xb6rvel \xe2\x82\xac"));
    // Clears what a broken-off run left, as copy_file throws when its target exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char *file : {DORVELNIX_HOST_PATH, DORVELNIX_PLUGIN_PATH}) {
        fs::copy_file(fs::u8path(file), folder / fs::u8path(file).filename());
    }
    // Before C++20 u8string() returns a std::string, which the arguments and the comparisons with
    // the output rely on.
    const std::string program = (folder / fs::u8path(DORVELNIX_HOST_PATH).filename()).u8string();
    const std::string plugin = (folder / fs::u8path(DORVELNIX_PLUGIN_PATH).filename()).u8string();
    const std::string entered = "readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: **\n";

    // The plug-in beside the program, and the same by its path.
    for (const Args &arguments : {Args{"read-pin", "--keys", "12<enter>"},
                                  Args{"read-pin", "--plugin", plugin, "--keys", "12<enter>"}}) {
        const HostRun run = runProgram(program, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, entered);
    }
    const std::string report = (folder / fs::u8path("report \xe2\x82\xac.xml")).u8string();
    const HostRun run =
        runProgram(program, {"check", plugin, "--filter", "record/device-type", "--junit", report});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The path must come back as it was given, byte for byte, on the console and in the report; an
    // escaped or replaced character would not match.
    EXPECT_NE(run.out.find("checking " + plugin + " (device type"), std::string::npos) << run.out;
    std::ifstream junit(fs::u8path(report), std::ios::binary);
    const std::string xml{std::istreambuf_iterator<char>(junit), std::istreambuf_iterator<char>()};
    EXPECT_NE(xml.find("<testsuite name=\"" + plugin + "\""), std::string::npos) << xml;
    // Windows does not remove a file that is still open, so this comes before remove_all.
    junit.close();

    // A missing plug-in there is missing, not an error of the tool's.
    const std::string missing = (folder / fs::u8path("n\xc3\xb6ne.dll")).u8string();
    const HostRun none = runProgram(program, {"read-pin", "--plugin", missing, "--keys", "1<enter>"});
    EXPECT_EQ(none.exitCode, 3) << none.err;
    EXPECT_NE(none.err.find("plug-in " + missing + ": "), std::string::npos) << none.err;
    fs::remove_all(folder);
}

#if defined(_WIN32)
// The access list of `path` as the system reads it back, in its string form:
// "D:P(A;;FA;;;S-1-5-21-...)".
std::string accessListOf(const std::string &path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(std::filesystem::u8path(path).wstring().c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return "(cannot be read)";
    }
    LPSTR text = nullptr;
    std::string list = "(cannot be converted)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
        list = text;
        // The text and the descriptor are both allocated by the system for the caller, who
        // releases each with LocalFree.
        LocalFree(text);
    }
    LocalFree(descriptor);
    return list;
}

// This process's user, as the string form names it.
std::string currentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only reports the size needed, which
    // depends on the length of the user's identifier. The second call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    LPSTR text = nullptr;
    // The Sid is a pointer into the vector, so the vector must live until the conversion is done.
    // If anything failed, text stays null and the function returns an empty string, which the test
    // rejects before it runs the tool.
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text);
    const std::string sid = text != nullptr ? text : "";
    LocalFree(text);
    return sid;
}

TEST(HostRecordingTest, ARevealedRecordingIsTheOwnersAloneOnWindows) {
    const std::string user = currentUserSid();
    ASSERT_FALSE(user.empty());
    const std::string fresh = ownTemporaryPath("revealed.jsonl");
    // One there already, readable by everyone, as a file made before is.
    const std::string existing = ownTemporaryPath("revealed-before.jsonl");
    // The tool must tighten the access of a file it finds as well as of one it creates, so the
    // same checks run over both.
    std::ofstream(existing) << "old\n";
    for (const std::string &path : {fresh, existing}) {
        const HostRun run = runHost({"read-pin", "--keys", "12<enter>", "--reveal", "--record", path});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Entries for the user alone (and the system itself, which wine
        // lists for every file); none for Everyone or any other group.
        const std::string list = accessListOf(path);
        std::vector<std::string> trustees;
        // Walks over the entries that allow access. In "(A;;FA;;;S-1-5-21-...)" the trustee is
        // what stands between the last ';' and the closing bracket, so rfind starts from that
        // bracket.
        for (std::size_t at = list.find("(A;"); at != std::string::npos; at = list.find("(A;", at + 1)) {
            const std::size_t end = list.find(')', at);
            const std::size_t sid = list.rfind(';', end) + 1;
            trustees.push_back(list.substr(sid, end - sid));
        }
        // The user has to be in the list, or an empty one would pass the loop below without a
        // single comparison.
        EXPECT_NE(std::find(trustees.begin(), trustees.end(), user), trustees.end()) << path << ": " << list;
        for (const std::string &trustee : trustees) {
            EXPECT_TRUE(trustee == user || trustee == "SY") << path << ": " << list;
        }
        EXPECT_EQ(list.find("(D;"), std::string::npos) << list;
        std::filesystem::remove(std::filesystem::u8path(path));
    }
}
#endif

// The tool unpacked deep down, under a path longer than Windows' old limit
// of 260 characters: check starts its children from there too.
TEST(HostLongPathTest, CheckStartsItsChildrenFromAPathLongerThan260Characters) {
    namespace fs = std::filesystem;
#if defined(_WIN32)
    // The test's own file calls reach that deep by the long form of the name.
    fs::path folder = fs::u8path("\\\\?\\" + ownTemporaryPath("long"));
#else
    fs::path folder = fs::u8path(ownTemporaryPath("long"));
#endif
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Kept as the point where the clean-up stops; the levels added below all lie under it.
    const fs::path top = folder;
    // Each turn adds 61 characters, a separator and 60 letters, until the folder alone has at
    // least 300. Splitting the length over levels matters, because file systems commonly limit a
    // single name to 255.
    while (folder.u8string().size() < 300) {
        folder /= std::string(60, 'd');
    }
    fs::create_directories(folder);
    for (const char *file : {DORVELNIX_HOST_PATH, DORVELNIX_PLUGIN_PATH}) {
        fs::copy_file(fs::u8path(file), folder / fs::u8path(file).filename());
    }
    const std::string program = (folder / fs::u8path(DORVELNIX_HOST_PATH).filename()).u8string();
    const std::string plugin = (folder / fs::u8path(DORVELNIX_PLUGIN_PATH).filename()).u8string();
    const HostRun run = runProgram(program, {"check", plugin, "--filter", "record/device-type"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(": 1 passed, 0 failed"), std::string::npos) << run.out << run.err;
    // File by file and folder by folder, deepest first: a tree walk does
    // not reach that deep on Windows.
    fs::remove(fs::u8path(program), ignored);
    fs::remove(fs::u8path(plugin), ignored);
    // remove() takes away only an empty folder, so the order is from the deepest level up. The
    // walk is sure to meet top, because folder was built from it by appending. Errors are ignored
    // here, so a failed clean-up does not fail the test.
    for (fs::path level = folder; level != top; level = level.parent_path()) {
        fs::remove(level, ignored);
    }
    fs::remove(top, ignored);
}

// Asking for help is a success: the text belongs on standard output and standard error stays
// empty.
TEST(HostHelpTest, ListsCommandsAndTheTimeoutUnit) {
    const HostRun run = runHost({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
    for (const char *text : {"read-pin", "step", "check", "PLUGIN", "tenths of a second", "--reveal"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

TEST(HostHelpTest, VersionIsOneLine) {
    const HostRun run = runHost({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // Compared whole, so a script can take the version from this line. The number comes from the
    // build, and the test needs no change when it does.
    EXPECT_EQ(run.out, std::string("dorvelnix-host ") + DORVELNIX_VERSION + "\n");
}

}  // namespace
}  // namespace dorvelnix::host::testing
