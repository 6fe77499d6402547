// `dorvelnix-host check` passes the real plug-in and fails deliberately
// broken ones on the right rows of the shared scenario table, says what it
// did and what it saw, and prints a command that fails the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conformance/observers/allocation_failures.h"
#include "conformance/observers/moving_clock.h"
#include "conformance/observers/rows.h"
#include "conformance/scenarios/scenarios.h"
#include "conformance/values/values.h"
#include "host/process/child_process.h"
#include "run_host.h"
#if !defined(_WIN32)
#include "images/elf_edit.h"
#endif

#if defined(_WIN32)
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program, so no header can be relied on for it.
// BackgroundHost hands it to posix_spawn, so the tool started there gets this process's
// environment, including the variables the tests set first.
extern char **environ;
#endif

namespace dorvelnix::host::testing {
namespace {

using namespace std::chrono_literals;

// One result as printed: a marker line, then indented detail lines. parsed() fills it; the tests
// read the details through why() and run the reproduce line through runCommandLine().
struct Row {
    std::string marker;              // "PASS", "FAIL", "XFAIL", "XPASS"
    std::vector<std::string> lines;  // indented below it, the reproduce line left out
    std::string reproduce;

    // True for a plain PASS alone. An expected failure (XFAIL) and an unexpected pass (XPASS) both
    // count as not passed, so failing() lists them too.
    bool passed() const { return marker == "PASS"; }
    std::string why() const {
        std::string text;
        for (const std::string &line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

struct CheckRun {
    int exitCode;
    std::map<std::string, Row> rows;  // by id
    std::string header;
    std::string summary;
    std::string out;
    std::string err;
    std::string cause;  // the likely cause's line, when there is one before the rows
};

CheckRun parsed(const HostRun &run) {
    CheckRun result{run.exitCode, {}, {}, {}, run.out, run.err, {}};
    std::string last;
    for (const std::string &line : linesOf(run.out)) {
        const std::string marker = line.substr(0, line.find(' '));
        if (marker == "PASS" || marker == "FAIL" || marker == "XFAIL" || marker == "XPASS") {
            const std::string rest = line.substr(6);
            last = rest.substr(0, rest.find(' '));
            result.rows[last] = {marker, {}, {}};
        } else if (line.rfind("      reproduce: ", 0) == 0 && !last.empty()) {
            result.rows[last].reproduce = line.substr(17);
        } else if (line.rfind("      ", 0) == 0 && !last.empty()) {
            result.rows[last].lines.push_back(line.substr(6));
        } else if (line.find(" scenarios: ") != std::string::npos) {
            result.summary = line;
        } else if (line.rfind("checking ", 0) == 0) {
            result.header = line;
        } else if (line.rfind("likely cause: ", 0) == 0 && last.empty()) {
            result.cause = line;
        }
    }
    return result;
}

// The row of a long life on one load, after the row of failing allocations.
constexpr char kLongLifeRow[] = "library/long-life";

// Most tests are of the fixed table: without generated sessions and without
// the long life on one load (both judged against the model, which finds most
// faults there too) unless `extra` asks for them (the last --sessions counts;
// naming the long life's row keeps it).
CheckRun check(const std::string &library, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> arguments = {"check", library, "--sessions", "0"};
    if (std::find(extra.begin(), extra.end(), kLongLifeRow) == extra.end()) {
        arguments.insert(arguments.end(), {"--exclude", kLongLifeRow});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return parsed(runHost(arguments));
}

// The generated rows of a default run.
std::set<std::string> generatedIds() {
    std::set<std::string> ids;
    // 2048 sessions in blocks of 256 make eight ids, from sessions-0-255 to sessions-1792-2047.
    // The bounds in the id are inclusive, hence first + 255.
    for (int first = 0; first < 2048; first += 256) {
        ids.insert("generated/sessions-" + std::to_string(first) + "-" + std::to_string(first + 255));
    }
    return ids;
}

// Ids of the rows that did not plainly pass. Tests compare this set as a whole, so a row failing
// unexpectedly is caught as well as an expected failure that did not happen.
std::set<std::string> failing(const CheckRun &run) {
    std::set<std::string> ids;
    for (const auto &[id, row] : run.rows) {
        if (!row.passed()) {
            ids.insert(id);
        }
    }
    return ids;
}

// The row of the stack each operation takes, after the observers' rows.
constexpr char kStackRow[] = "library/small-stack";

// The rows of the fixed table: the scenarios, the host's values, then the
// observers' rows, the stack's, the row of failing allocations, the long
// life's and the rows of the port's clock.
std::size_t scenarioRows() {
    return conformance::scenarios().size() + conformance::values::scenarios().size();
}
std::size_t tableSize() { return scenarioRows() + observers::kRowCount + 3 + observers::kTimeRows.size(); }
// Those check() runs.
std::size_t fixedSize() { return tableSize() - 1; }

std::set<std::string> allIds() {
    std::set<std::string> ids;
    for (const conformance::Scenario &scenario : conformance::scenarios()) {
        ids.insert(scenario.id);
    }
    for (const conformance::Scenario &scenario : conformance::values::scenarios()) {
        ids.insert(scenario.id);
    }
    for (const observers::RowInfo &observed : observers::kRows) {
        ids.insert(observed.id);
    }
    ids.insert(kStackRow);
    ids.insert(observers::kAllocationFailureRow);
    ids.insert(kLongLifeRow);
    for (const observers::TimeRowInfo &timed : observers::kTimeRows) {
        ids.insert(timed.id);
    }
    return ids;
}

// Paths of this test process's own, so that parallel runs never share one;
// removed when the process ends.
struct TemporaryFiles {
    // A path is noted before its file exists, and may be noted twice when a name is used again.
    // Removing a file that is not there just fails, and the result is ignored.
    std::vector<std::string> paths;
    ~TemporaryFiles() {
        for (const std::string &path : paths) {
            std::remove(path.c_str());
        }
    }
};
// One object for the whole process: its destructor runs after main returns, so files last across
// tests and can still be read by any tool a test starts.
TemporaryFiles temporaryFiles;

// Gives the path without creating the file, which suits reports the tool is to write itself. The
// process id keeps parallel test processes apart, but the same name within one process gives the
// same path again.
std::string temporaryPath(const std::string &name) {
    temporaryFiles.paths.push_back(::testing::TempDir() + "dorvelnix_check_" + std::to_string(getpid()) +
                                   "_" + name);
    return temporaryFiles.paths.back();
}

std::string writeTemporary(const std::string &name, const std::string &text) {
    const std::string path = temporaryPath(name);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is returned. Binary mode keeps line ends and library
    // images byte for byte. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A file that cannot be opened reads as an empty string, not as an error. gone() relies on this
// when a process vanishes between its two looks at it.
std::string fileText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> fileBytes(const std::string &path) {
    const std::string text = fileText(path);
    return {text.begin(), text.end()};
}

// For edited library images. The bytes pass through a string unchanged, zeros included, because
// its length comes from the iterators and not from a terminator.
std::string writeTemporary(const std::string &name, const std::vector<unsigned char> &bytes) {
    return writeTemporary(name, std::string(bytes.begin(), bytes.end()));
}

// An empty part is found in any text, so an expectation built from an empty string would prove
// nothing.
bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#if defined(_WIN32)
std::wstring wide(const std::string &text) {
    // One wide character per byte is always room enough: UTF-8 spends at least one byte on each
    // UTF-16 unit. The buffer is then cut to the count really written; a two-byte letter leaves
    // one unit. Empty text makes the call return 0, which gives an empty result.
    std::wstring result(text.size(), L'\0');
    result.resize(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                     result.data(), static_cast<int>(result.size()))));
    return result;
}

std::string narrow(const wchar_t *text) {
    // With length -1 the count includes the terminating zero, so the string is made one shorter,
    // and the second call's terminator lands on the string's own. For "abc" the count is 4 and the
    // result has 3 characters.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}
#endif

// A command line as a person would paste it: through the shell on Linux,
// split by the system's own rules on Windows.
ChildRun runCommandLine(const std::string &line) {
#if defined(_WIN32)
    int count = 0;
    wchar_t **words = CommandLineToArgvW(wide(line).c_str(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(narrow(words[i]));
    }
    const std::string program = count > 0 ? narrow(words[0]) : std::string();
    LocalFree(words);
    ChildRun outcome = runChild(program, arguments, {60s}, true);
    for (std::string *text : {&outcome.output, &outcome.errors}) {
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
    return outcome;
#else
    return runChild("/bin/sh", {"-c", line}, {60s}, true);
#endif
}

// The processes a broken plug-in noted, once there are `count` of them.
std::vector<unsigned long> notedProcesses(const std::string &file, std::size_t count) {
    // Polls because the plug-in writes from another process at a time of its own. When the minute
    // is over, whatever was found is returned, perhaps too few; callers have to check the size
    // before they use the list.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<unsigned long> noted;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each round reads the file again from its start, so the ids of the last round are dropped
        // first. Without this a process would be counted once per round. A file not yet there
        // yields no ids, and the wait goes on.
        noted.clear();
        std::ifstream in(file);
        for (unsigned long process = 0; in >> process;) {
            noted.push_back(process);
        }
        if (noted.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    return noted;
}

// Whether `process` has ended (or is dead and waiting to be reaped) at this
// moment.
bool goneNow(unsigned long process) {
#if defined(_WIN32)
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
#else
    if (kill(static_cast<pid_t>(process), 0) != 0) {
        return true;
    }
    const std::string stat = fileText("/proc/" + std::to_string(process) + "/stat");
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'Z';
#endif
}

// Whether the process is gone (or dead and waiting to be reaped) within a
// few seconds.
bool gone(unsigned long process) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (goneNow(process)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// dorvelnix-host started in the background, its output dropped, to be
// ended from outside.
class BackgroundHost {
public:
    // Does not throw or report when the start fails; the caller has to ask started() before going
    // on. On success the object owns the process and its destructor ends it, even when a failed
    // ASSERT leaves the test early.
    explicit BackgroundHost(const std::vector<std::string> &arguments) {
#if defined(_WIN32)
        std::wstring commandLine = L"dorvelnix-host";
        for (const std::string &argument : arguments) {
            // Each argument is put between plain quotes, which keeps spaces together. Nothing is
            // escaped, so an argument must hold no quote and must not end in a backslash, or the
            // tool would split the line differently.
            commandLine += L" \"" + wide(argument) + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(wide(DORVELNIX_HOST_PATH).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started) != 0) {
            // The thread handle is not needed. The process handle is kept: it is what end()
            // terminates and waits on, and it keeps naming this very process even after it has
            // ended.
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
#else
        HostArgv argv(arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's output and errors go to /dev/null from its first instruction on. A pipe that
        // nobody reads could fill and block the tool, which would then look like a hang.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, DORVELNIX_HOST_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            // posix_spawn returns an error number, and after a failure pid_ may hold anything. It
            // is set to -1 to mark that no process is owned, as started() and end() test for it.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
#endif
    }
    ~BackgroundHost() { end(); }
    // Two copies would own one process: the second to be destroyed would close a handle already
    // closed, or signal a process id that the system may have given to another process.
    BackgroundHost(const BackgroundHost &) = delete;
    BackgroundHost &operator=(const BackgroundHost &) = delete;

    bool started() const {
#if defined(_WIN32)
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }

#if !defined(_WIN32)
    // Sends `signal` and waits for the tool to end. How it ended: its exit
    // status, or minus the signal that killed it; kStillRunning when it
    // did not end within 30 s.
    static constexpr int kStillRunning = std::numeric_limits<int>::min();
    // Call only while a process is owned: with pid_ at -1, kill would signal every process this
    // user may signal. Statuses run from 0 to 255 and signals come back negative, so an exit with
    // 1 gives 1, an end by SIGTERM (15) gives -15, and kStillRunning collides with neither.
    int signalAndWait(int signal) {
        kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once waitpid has reaped the process, its id may be used again for another.
                // Forgetting it here makes the later end() from the destructor do nothing.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return kStillRunning;
    }
#endif

    // Ends the tool: at once on Windows, as a task manager would; with
    // SIGTERM on Linux, and SIGKILL only should that not end it.
    void end() {
#if defined(_WIN32)
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);
            // TerminateProcess only starts the ending and returns. The wait makes sure that the
            // process is gone when end() returns, and clearing the handle lets end() be called
            // again, as the destructor does.
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
            process_ = nullptr;
        }
#else
        // SIGTERM comes first so that the tool can end its own children; SIGKILL gives it no
        // chance to. After SIGKILL the blocking wait cannot last, since that signal can be neither
        // caught nor ignored, and it leaves no zombie.
        if (pid_ > 0 && signalAndWait(SIGTERM) == kStillRunning && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
#endif
    }

private:
#if defined(_WIN32)
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
};

// How a child that crashed is described.
#if defined(_WIN32)
constexpr char kCrashWhy[] = "crashed with exception 0xC0000005 (access violation)";
#else
// Looked for as a part of the reason, so the signal's name that may follow the number is left out
// of the comparison.
constexpr char kCrashWhy[] = "crashed with signal 11";
#endif

const std::string kExportRow = "library/exports";
const std::string kDeviceTypeRow = "record/device-type";
const std::string kReadKeyRow = "stepwise/read-key";
// The first row that loads the library.
const std::string kDistinctRow = "record/distinct";
const std::string kEndEntryRow = "stepwise/end-entry";

TEST(HostCheckTest, TheRealPluginPassesEveryScenarioAndTheGeneratedSessions) {
    // Goes through runHost directly, because check() would switch the generated sessions off. With
    // 59 rows in the fixed table and eight generated ones, the summary has to say 67 scenarios and
    // 67 passed.
    const CheckRun run = parsed(runHost({"check", DORVELNIX_PLUGIN_PATH}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(failing(run), std::set<std::string>{});
    std::set<std::string> ids;
    for (const auto &[id, row] : run.rows) {
        ids.insert(id);
    }
    std::set<std::string> expected = allIds();
    expected.merge(generatedIds());
    // Comparing the whole sets catches a row that was silently skipped as well as one that neither
    // list knows. The exit code and the empty set of failures alone would miss both.
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(holds(run.header, "(device type \"pin\")")) << run.header;
    const std::string all = std::to_string(tableSize() + generatedIds().size());
    EXPECT_TRUE(holds(run.summary, all + " scenarios: " + all + " passed, 0 failed")) << run.summary;
    EXPECT_EQ(run.out.rfind("seed ", 0), 0u) << run.out;  // printed first, to run the same sessions again
}

// A fault of state the fixed table does not reach (getDeviceType sets the
// time-out back to 60): only the generated sessions fail, each with the
// shrunk session as a script; the same seed finds the same session.
TEST(HostCheckTest, GeneratedSessionsFindWhatTheTableMisses) {
    const std::vector<std::string> options = {"--sessions", "512", "--seed", "7"};
    const std::string junit = temporaryPath("generated.xml");
    std::vector<std::string> withJunit = options;
    withJunit.insert(withJunit.end(), {"--junit", junit});
    const CheckRun run = check(DORVELNIX_BROKEN_TIMEOUT_DEVICE_TYPE_RESETS_PATH, withJunit);
    // JUnit's message is the verdict line: the first difference.
    EXPECT_TRUE(holds(fileText(junit), "message=\"first difference (read time-out")) << fileText(junit);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(failing(run),
              (std::set<std::string>{"generated/sessions-0-255", "generated/sessions-256-511"}));
    EXPECT_EQ(run.rows.size(), fixedSize() + 2);
    EXPECT_TRUE(holds(run.out, "seed 7: the generated sessions (--seed 7 runs the same sessions again)"))
        << run.out;
    const Row &row = run.rows.at("generated/sessions-0-255");
    for (const std::string &shown :
         {std::string("during: session "), std::string("of seed 7, shrunk from "),
          std::string("readPin(mode 22)"), std::string("first difference (read time-out")}) {
        EXPECT_TRUE(holds(row.why(), shown)) << shown << " in\n" << row.why();
    }
    EXPECT_TRUE(holds(row.reproduce, " --sessions 512 --seed 7 --session ")) << row.reproduce;
    const CheckRun again = check(DORVELNIX_BROKEN_TIMEOUT_DEVICE_TYPE_RESETS_PATH, options);
    EXPECT_EQ(again.rows.at("generated/sessions-0-255").lines, row.lines);
}

#if !defined(_WIN32)
// ELF libraries only: how they are linked has no counterpart in a DLL.
TEST(HostCheckTest, SoundPluginsLinkedOtherwisePassEveryScenario) {
    // Ours without its section headers, as a stripping tool may leave it.
    std::vector<unsigned char> image = fileBytes(DORVELNIX_PLUGIN_PATH);
    const std::size_t tableAt = sizeof(void *) == 8 ? 0x28 : 0x20;
    std::fill_n(image.begin() + static_cast<long>(tableAt), sizeof(void *), 0);
    std::fill_n(image.begin() + static_cast<long>(tableAt + sizeof(void *) + 10), 6, 0);
    const std::string stripped = writeTemporary("no_section_headers.so", image);
    for (const std::string &library :
         {std::string(DORVELNIX_SOUND_NAMED_VERSION), std::string(DORVELNIX_SOUND_SYSV_HASH), stripped}) {
        const CheckRun run = check(library);
        EXPECT_EQ(run.exitCode, 0) << library;
        EXPECT_EQ(failing(run), std::set<std::string>{}) << library;
        EXPECT_EQ(run.rows.size(), fixedSize()) << library;
    }
}
#endif

TEST(HostCheckTest, ASecondExportFailsOnlyTheExportRow) {
    const CheckRun run = check(DORVELNIX_BROKEN_SECOND_EXPORT);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(failing(run), std::set<std::string>{kExportRow});
    EXPECT_TRUE(holds(run.rows.at(kExportRow).why(), "dorvelnixVersion"));
    EXPECT_TRUE(holds(run.summary, "1 failed")) << run.summary;
}

TEST(HostCheckTest, AWrongDeviceTypeFailsTheDeviceTypeRowAndIsShown) {
    const CheckRun run = check(DORVELNIX_BROKEN_DEVICE_TYPE);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(failing(run), std::set<std::string>{kDeviceTypeRow});
    EXPECT_TRUE(holds(run.header, "(device type \"pos\")")) << run.header;
    EXPECT_TRUE(holds(run.rows.at(kDeviceTypeRow).why(), "\"pos\", want \"pin\""))
        << run.rows.at(kDeviceTypeRow).why();
}

TEST(HostCheckTest, AReadKeyOnTheModuleTimeoutFailsTheReadKeyRows) {
    const CheckRun run = check(DORVELNIX_BROKEN_READKEY_TIMEOUT);
    EXPECT_EQ(run.exitCode, 1);
    const std::set<std::string> expected = {
        kReadKeyRow,
        "stepwise/read-key-control-bytes",
        "stepwise/read-key-fails",
        "stepwise/time-out-untouched",
        "record/port-each-call",
        "time/timed-out-reads",  // its stepwise entry comes before any long wait
        "record/any-port-handle",
        "record/host-byte-patterns",
    };
    EXPECT_EQ(failing(run), expected);
    // The verdict first: the diverging call, then both traces.
    EXPECT_EQ(run.rows.at(kReadKeyRow).lines.at(0), "port call 1 is read(1,60), want read(1,999)");
}

TEST(HostCheckTest, AWrongEndCommandFailsEveryRowThatEndsAnEntry) {
    const CheckRun run = check(DORVELNIX_BROKEN_END_COMMAND);
    EXPECT_EQ(run.exitCode, 1);
    // The failing rows are not listed: whichever fail must name the wrong command, and the two
    // short lists below pin some that must fail and some that must pass. Without them a run in
    // which every row passed would get through this loop unnoticed.
    for (const auto &[id, row] : run.rows) {
        // Rows whose port calls include an end command fail, naming 0x84;
        // the others still pass.
        if (!row.passed()) {
            EXPECT_TRUE(holds(row.why(), "write(84)")) << id << ": " << row.why();
        }
    }
    for (const std::string &ends :
         {kEndEntryRow, std::string("whole-entry/mode-1"), std::string("whole-entry/read-returns-0")}) {
        EXPECT_FALSE(run.rows.at(ends).passed()) << ends;
    }
    for (const std::string &untouched :
         {kExportRow, kDeviceTypeRow, kReadKeyRow, std::string("whole-entry/open-fails"),
          std::string("stepwise/begin-mode-2")}) {
        EXPECT_TRUE(run.rows.at(untouched).passed()) << untouched;
    }
}

// Many rows failed by one fault are told as one likely cause before the
// rows, in text and JSON; a few failures, or failures of many kinds, are not.
TEST(HostCheckTest, ManyRowsFailedOneWayAreToldAsOneLikelyCause) {
    struct Case {
        const char *library;
        std::vector<std::string> shows;  // in the likely cause; none when empty
        const char *fault = "";          // the chosen fault's plug-in's choice
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_END_COMMAND,
         {"likely cause: ", " failed rows fail the same way, ", " first: port call ",
          " is write(84), want write(83)"}},
        // The operation the children ended in.
        {DORVELNIX_BROKEN_CRASH_IN_READ_PIN,
         {" failed rows fail the same way, ", "crashed with ", " in readPin"}},
        {DORVELNIX_BROKEN_ADD_DEVICE_CRASHES, {"in addDevice", "rows were not run"}},
#if defined(_WIN32)
        // On Windows the exception ends the child before it can be told as one.
        {DORVELNIX_BROKEN_CHOSEN_FAULT, {" failed rows fail the same way, ", " in readPin"}, "throw@readPin"},
#else
        {DORVELNIX_BROKEN_CHOSEN_FAULT,
         {" failed rows fail the same way, ", "an exception came out of the plug-in",
          "gives up\") in readPin"},
         "throw@readPin"},
#endif
        {DORVELNIX_BROKEN_DEVICE_TYPE, {}},
    };
    for (const Case &c : cases) {
        setEnvironment("DORVELNIX_BROKEN_FAULT", c.fault);
        const CheckRun run = check(c.library);
        if (c.shows.empty()) {
            EXPECT_EQ(run.cause, "") << c.library;
            EXPECT_TRUE(holds(
                runHost({"check", c.library, "--sessions", "0", "--exclude", kLongLifeRow, "--json"}).out,
                "\"likelyCause\": null"))
                << c.library;
            continue;
        }
        for (const std::string &shown : c.shows) {
            EXPECT_TRUE(holds(run.cause, shown)) << c.library << ": " << run.out;
        }
        // Before the first row, and the same words in JSON.
        EXPECT_LT(run.out.find("likely cause: "), run.out.find("\nFAIL  ")) << run.out;
        const HostRun json =
            runHost({"check", c.library, "--sessions", "0", "--exclude", kLongLifeRow, "--json"});
        EXPECT_TRUE(holds(json.out, "\"likelyCause\": \"" + run.cause.substr(14, 40))) << json.out;
    }
    setEnvironment("DORVELNIX_BROKEN_FAULT", "");
    // The count is of the rows that fail alike, out of all that failed.
    const CheckRun ended = check(DORVELNIX_BROKEN_END_COMMAND);
    std::size_t alike = 0;
    for (const auto &[id, row] : ended.rows) {
        alike +=
            !row.passed() && !row.lines.empty() && holds(row.lines.front(), "is write(84), want write(83)");
    }
    EXPECT_TRUE(holds(ended.cause, "likely cause: " + std::to_string(alike) + " of the " +
                                       std::to_string(failing(ended).size()) + " failed rows"))
        << ended.cause;
}

// Each broken plug-in fails exactly the rows of its fault and passes the
// rest; the failure says what was done and what came back against what
// should have.
TEST(HostCheckTest, EachFaultFailsExactlyItsRowsAndSaysWhatItSaw) {
    struct Case {
        const char *library;
        std::string row;
        std::vector<std::string> shows;   // in the row's reason
        std::set<std::string> also = {};  // rows of the host's values that meet the fault too
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_LF_ENDS,
         "whole-entry/every-key-byte",
         {"byte 0x0a (an entry character)", "keys \"1\\x0a2\\x0d\"", "result 1, want 3",
          "port call 6 is write(83), want read(1,60)", "got  at -3 to 6: ee ee ee 31 ee",
          "want at -3 to 6: ee ee ee 31 0a 32 ee"}},
        {DORVELNIX_BROKEN_DEL_CLEARS, "whole-entry/every-key-byte", {"0x7f (an entry character)"}},
        {DORVELNIX_BROKEN_UPPER_B_ENDS, "whole-entry/every-key-byte", {"0x42 (an entry character)"}},
        {DORVELNIX_BROKEN_HIGH_BYTE_ENDS, "whole-entry/every-key-byte", {"0x8d (an entry character)"}},
        // A buffer failure names the keys fed and the bytes got and wanted.
        {DORVELNIX_BROKEN_DROPPED_STORED,
         "whole-entry/capacity",
         {"readPin(record, buffer, mode 1)", "keys \"0123456789",
          "buffer differs at position 99 (1 byte in all", "got  at 95 to 103: 35 36 37 38 23 ee ee ee ee",
          "want at 95 to 103: 35 36 37 38 39 ee ee ee ee"},
         {"whole-entry/any-buffer-address"}},
        {DORVELNIX_BROKEN_FIRST_PORT_TABLE,
         "record/own-port-table",
         {"two records", "came through the first record's port table"}},
        {DORVELNIX_BROKEN_LOW_BYTE_MODE,
         "whole-entry/low-byte-modes",
         {"step 1 of 10, on record 1, from the host's thread: readPin(record, buffer, mode 257)",
          "port call 2 is write(82), want flush", "got  open(0) write(82) flush read(1,60)x2 write(83) close",
          "want open(0) flush read(1,60)x2 write(83) close"}},
        {DORVELNIX_BROKEN_HOST_SLOT,
         "record/host-slots",
         {"beginEntryMode1 wrote to the host's slot 3 (it holds 0x", "want 0x"},
         {"record/host-byte-patterns"}},
        // The host's values: the handle refused, and the buffer at its
        // edges and at one alignment.
        {DORVELNIX_BROKEN_NULL_HANDLE_REFUSED_PATH,
         "record/any-port-handle",
         {"from the host's thread, portHandle 0x00000000",
          "the port calls stop after 0 calls, want open(0) next"}},
        {DORVELNIX_BROKEN_PEEKS_PAST_BUFFER_PATH,
         "whole-entry/any-buffer-address",
         {"during: on record 1, from the host's thread, the buffer ending 0 bytes before the end of a page, "
          "an "
          "inaccessible page after it"}},
        {DORVELNIX_BROKEN_ONE_ALIGNMENT_ZERO_PATH,
         "whole-entry/any-buffer-address",
         {"the buffer 5 bytes after the start of a page", "buffer differs at position 2 (1 byte in all",
          "got  at -2 to 6: 03 03 78 79 00 33 34 35 36", "want at -2 to 6: 03 03 78 79 32 33 34 35 36"}},
    };
    for (const Case &c : cases) {
        const CheckRun run = check(c.library);
        EXPECT_EQ(run.exitCode, 1) << c.library << ": " << run.err;
        EXPECT_EQ(run.rows.size(), fixedSize()) << c.library;
        std::set<std::string> rows = c.also;
        rows.insert(c.row);
        EXPECT_EQ(failing(run), rows) << c.library;
        if (run.rows.count(c.row) != 0) {
            const Row &row = run.rows.at(c.row);
            for (const std::string &shown : c.shows) {
                EXPECT_TRUE(holds(row.why(), shown)) << shown << " in\n" << row.why();
            }
            EXPECT_FALSE(row.reproduce.empty());
        }
    }
}

// When the library cannot be loaded, or addDevice crashes, hangs or gives no
// record, check says so once, with its own exit code, runs no scenario that
// needs the library, and counts the failure: the first row that needs the
// library fails with it, in the summary and in JSON alike.
TEST(HostCheckTest, AFaultyLoadOrAddDeviceIsSaidOnceAndStops) {
    struct Case {
        const char *library;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_NO_ADD_DEVICE, 5, "has no addDevice export"},
        {DORVELNIX_BROKEN_NULL_RECORD, 9, "addDevice returned a null record"},
        {DORVELNIX_BROKEN_ADD_DEVICE_CRASHES, 10, kCrashWhy},
        {DORVELNIX_BROKEN_DATA_ADD_DEVICE, 10, "crashed"},
        {DORVELNIX_BROKEN_ADD_DEVICE_HANGS, 11, std::string("did not finish within ") + kShortLimit + " s"},
    };
    for (const Case &c : cases) {
        const CheckRun run =
            parsed(runHost({"check", c.library, "--time-limit", kShortLimit, "--sessions", "0"}));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.library;
        const std::vector<std::string> errors = linesOf(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_TRUE(holds(errors[0], c.says)) << errors[0];
        // The row that reads the file alone, the failure, and a summary
        // that counts the rest as not run.
        EXPECT_EQ(run.rows.size(), 2u) << run.out;
        ASSERT_EQ(run.rows.count(kDistinctRow), 1u) << run.out;
        EXPECT_FALSE(run.rows.at(kDistinctRow).passed());
        EXPECT_TRUE(holds(run.rows.at(kDistinctRow).why(), c.says)) << run.out;
        const std::size_t failed = failing(run).size();
        EXPECT_TRUE(holds(run.summary, std::to_string(2 - failed) + " passed, " + std::to_string(failed) +
                                           " failed, " + std::to_string(tableSize() - 2) + " not run"))
            << run.out;
        const HostRun json =
            runHost({"check", c.library, "--time-limit", kShortLimit, "--sessions", "0", "--json"});
        EXPECT_TRUE(holds(json.out, "\"failed\": " + std::to_string(failed) + ",")) << json.out;
    }
    const CheckRun data = check(DORVELNIX_BROKEN_DATA_ADD_DEVICE);
    EXPECT_TRUE(holds(data.rows.at(kExportRow).why(), "not a function"));
}

#if defined(__linux__)
// A plug-in whose file cannot be read is that plug-in's failure, said in
// one line, and the plug-ins after it are checked all the same.
TEST(HostCheckTest, AnUnreadablePluginIsItsOwnFailureAndTheRunGoesOn) {
    struct Case {
        std::string library;
        std::string says;
    };
    // The system's own memory file, which a read at its start fails even
    // for root; and a file of no permissions, where that stops its reader.
    std::vector<Case> cases = {{"/proc/self/mem", "Input/output error"}};
    if (geteuid() != 0) {
        const std::string locked = writeTemporary("locked.so", fileText(DORVELNIX_PLUGIN_PATH));
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        cases.push_back({locked, "Permission denied"});
    }
    for (const Case &c : cases) {
        const CheckRun run = parsed(runHost({"check", c.library, DORVELNIX_PLUGIN_PATH, "--sessions", "0"}));
        EXPECT_EQ(run.exitCode, 4) << c.library << "\n" << run.out << run.err;
        const std::vector<std::string> errors = linesOf(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_TRUE(holds(errors[0], "cannot load plug-in " + c.library + ": cannot ")) << errors[0];
        EXPECT_TRUE(holds(errors[0], c.says)) << errors[0];
        // Its one line says it all: no likely cause repeats it.
        EXPECT_TRUE(holds(run.out, "checking " + c.library + ": not checked\nchecking ")) << run.out;
        // The next plug-in is checked, whole.
        EXPECT_EQ(run.rows.size(), tableSize()) << run.out;
        EXPECT_TRUE(failing(run).empty()) << run.out;
        const HostRun json =
            runHost({"check", c.library, DORVELNIX_PLUGIN_PATH, "--sessions", "0", "--json"});
        EXPECT_EQ(json.exitCode, 4);
        EXPECT_TRUE(holds(json.out, "\"exitCode\": 4, \"error\": \"cannot load plug-in ")) << json.out;
        EXPECT_TRUE(holds(json.out, "\"exitCode\": 0, \"error\": null, ")) << json.out;
    }
}
#endif

// A library of the other width or platform: tests/host/load_error_test.cpp,
// for check as for read-pin and step.

TEST(HostCheckTest, ExportsHiddenFromSectionHeadersOrFullOfControlBytesShow) {
    // The second export's name made of terminal controls that would repaint
    // the row (on ELF with the hash table the loader finds it by), and no
    // section headers at all.
    const std::string original = "dorvelnixVersion";
    // Terminal sequences for one line up, back to its start, and erase it, then a false "PASS".
    // They come to 15 bytes against the old name's 16, so the copy below stays within the old name
    // and leaves a zero after it; a longer text would run into what follows.
    const std::string hostile = "\x1b[1A\r\x1b[2KPASS  ";
#if defined(_WIN32)
    std::vector<unsigned char> image = fileBytes(DORVELNIX_BROKEN_SECOND_EXPORT);
    const auto at = std::search(image.begin(), image.end(), original.begin(), original.end());
    ASSERT_NE(at, image.end());
    // The old name is zeroed before the shorter one is copied over it. Otherwise its last letter
    // would stay on as part of the new name.
    std::fill(at, at + static_cast<long>(original.size()), '\0');
    std::copy(hostile.begin(), hostile.end(), at);
#else
    images::ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
    library.rename(original, hostile);
    std::vector<unsigned char> image = library.bytes;
#endif
    const std::size_t tableAt = sizeof(void *) == 8 ? 0x28 : 0x20;
    // Clears the offset of the section headers, so the export has to be found through what the
    // loader itself uses. In a DLL the same bytes are reserved words of the DOS header, so the
    // edit needs no condition.
    std::fill_n(image.begin() + static_cast<long>(tableAt), sizeof(void *), 0);
    const std::string path = writeTemporary("hidden_export.so", image);
    const HostRun run = runHost({"check", path, "--filter", "exports"});
    EXPECT_EQ(run.exitCode, 1);
    // No raw escape byte may reach the output at all; the name has to appear with its control
    // bytes spelled out instead, \x1b for escape and \x0d for the carriage return.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(holds(run.out, "\\x1b[1A\\x0d\\x1b[2KPASS  ")) << run.out;
}

// Each JUnit failure's message is the row's first line of findings as the
// text report shows it: the verdict, not the step it came in.
TEST(HostCheckTest, EachJunitFailureMessageIsTheVerdictLine) {
    const std::string junit = temporaryPath("verdicts.xml");
    const CheckRun run = check(DORVELNIX_BROKEN_END_COMMAND, {"--junit", junit, "--sessions", "256"});
    const std::string xml = fileText(junit);
    const auto markup = [](const std::string &text) {
        std::string shown;
        for (const char c : text) {
            const std::map<char, std::string> references = {
                {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
            const auto found = references.find(c);
            shown += found != references.end() ? found->second : std::string(1, c);
        }
        return shown;
    };
    std::size_t failed = 0;
    for (const auto &[id, row] : run.rows) {
        if (row.passed()) {
            continue;
        }
        ++failed;
        ASSERT_FALSE(row.lines.empty()) << id;
        const std::string at = "name=\"" + id + "\"";
        ASSERT_TRUE(holds(xml, at)) << id;
        const std::size_t failure = xml.find("<failure ", xml.find(at));
        const std::size_t message = xml.find(" message=\"", failure) + 10;
        EXPECT_EQ(xml.substr(message, xml.find('"', message) - message), markup(row.lines.front())) << id;
    }
    EXPECT_GT(failed, 20u);
    // The verdict of a whole entry: the diverging port call.
    EXPECT_TRUE(holds(xml, "message=\"port call 9 is write(84), want write(83)\"")) << xml;
}

TEST(HostCheckTest, ListShowsIdsAndDescriptionsAlsoAsJson) {
    const HostRun list = runHost({"check", "--list"});
    EXPECT_EQ(list.exitCode, 0);
    const std::vector<std::string> lines = linesOf(list.out);
    ASSERT_EQ(lines.size(), tableSize() + generatedIds().size());
    for (std::size_t i = 0; i < conformance::scenarios().size(); ++i) {
        const conformance::Scenario &scenario = conformance::scenarios()[i];
        EXPECT_EQ(lines[i], scenario.id + "  " + scenario.description);
    }
    // The host's values follow them, then the observers' rows, each with
    // its own id.
    for (std::size_t i = 0; i < conformance::values::scenarios().size(); ++i) {
        const conformance::Scenario &scenario = conformance::values::scenarios()[i];
        EXPECT_EQ(lines[conformance::scenarios().size() + i], scenario.id + "  " + scenario.description);
    }
    for (std::size_t i = 0; i < observers::kRowCount; ++i) {
        const observers::RowInfo &observed = observers::kRows[i];
        EXPECT_EQ(lines[scenarioRows() + i], std::string(observed.id) + "  " + observed.description);
    }
    EXPECT_EQ(lines[scenarioRows() + observers::kRowCount].rfind(std::string(kStackRow) + "  ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("generated/sessions-1792-2047  seeded random sessions 1792-2047", 0), 0u)
        << lines.back();
    EXPECT_EQ(
        linesOf(runHost({"check", "--list", "--sessions", "300", "--filter", "generated/"}).out),
        (std::vector<std::string>{
            "generated/sessions-0-255  seeded random sessions 0-255, each on a fresh load, do call by call "
            "what the model of the contract does",
            "generated/sessions-256-299  seeded random sessions 256-299, each on a fresh load, do call by "
            "call what the model of the contract does"}));
    EXPECT_EQ(runHost({"check", "--list", "--filter", "stepwise/begin-mode-?"}).out,
              "stepwise/begin-mode-1  beginEntryMode1 opens, sends 0x82 and flushes\n"
              "stepwise/begin-mode-2  beginEntryMode2 opens, sends ESC 'E' 0x81 in one write and flushes\n");
    EXPECT_EQ(runHost({"check", "--list", "--filter", "no such scenario"}).exitCode, 2);

    const HostRun json = runHost(
        {"check", "--list", "--json", "--filter", "record/device-type", "--filter", "library/exports"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(
        json.out,
        "{\"schemaVersion\": 1, \"scenarios\": [{\"id\": \"library/exports\", \"description\": \"the library "
        "exports one symbol, addDevice, a function\", \"clause\": \"C-EXPORT\"}, {\"id\": "
        "\"record/device-type\", \"description\": \"the device type is \\\"pin\\\", one pointer through "
        "every "
        "record\", \"clause\": \"C-DEVICE-TYPE\"}]}\n");
}

#if !defined(_WIN32)
// The JSON a script reads back, parsed by a parser that is no part of this
// project's.
TEST(HostCheckTest, TheJsonParses) {
    const std::string listed = writeTemporary("list.json", runHost({"check", "--list", "--json"}).out);
    const std::string reported =
        writeTemporary("report.json", runHost({"check", DORVELNIX_BROKEN_DEVICE_TYPE, "--json", "--sessions",
                                               "0", "--exclude", kLongLifeRow})
                                          .out);
    const std::string script =
        "import json, sys\n"
        "listed = json.load(open(sys.argv[1]))\n"
        "assert len(listed['scenarios']) == 85 and listed['scenarios'][0]['id'] == 'library/exports'\n"
        "report = json.load(open(sys.argv[2]))\n"
        "runs = report['plugins'][0]['scenarios']\n"
        "failed = [run['id'] for run in runs if run['verdict'] != 'passed']\n"
        "assert failed == ['record/device-type'], failed\n"
        "assert report['plugins'][0]['deviceType'] == 'pos'\n"
        "print('ok')\n";
    const std::string program = writeTemporary("parse.py", script);
    const ChildRun parsed = runChild("/usr/bin/env", {"python3", program, listed, reported}, {60s}, true);
    if (parsed.outcome.ending == Ending::Exited && parsed.exitCode == 127) {
        GTEST_SKIP() << "no python3";
    }
    EXPECT_EQ(parsed.output, "ok\n") << parsed.errors;
}
#endif

TEST(HostCheckTest, FiltersRepeatComeBeforeThePathAndExclude) {
    // --filter before the plug-in takes one pattern, not the path too.
    const CheckRun before = parsed(runHost({"check", "--filter", "begin-mode", DORVELNIX_PLUGIN_PATH}));
    EXPECT_EQ(before.out.find("seed "), std::string::npos) << before.out;  // no generated row chosen
    EXPECT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(before.rows.size(), 2u);
    const CheckRun repeated = parsed(
        runHost({"check", "--filter", "begin-mode", "--filter", kDeviceTypeRow, DORVELNIX_PLUGIN_PATH}));
    EXPECT_EQ(repeated.rows.size(), 3u);
    // An id chooses its row alone, though other ids hold it.
    const CheckRun exact = check(DORVELNIX_PLUGIN_PATH, {"--filter", "whole-entry/mode-1"});
    EXPECT_EQ(exact.rows.size(), 1u);
    EXPECT_EQ(exact.rows.count("whole-entry/mode-1"), 1u);
    const CheckRun excluded =
        check(DORVELNIX_PLUGIN_PATH, {"--exclude", "whole-entry/*", "--exclude", "record/"});
    // The library rows, the observers' among them, stepwise and time.
    EXPECT_EQ(excluded.rows.size(), 30u);
    for (const auto &[id, row] : excluded.rows) {
        EXPECT_TRUE(id.rfind("library/", 0) == 0 || id.rfind("stepwise/", 0) == 0 ||
                    id.rfind("time/", 0) == 0)
            << id;
    }
    EXPECT_EQ(runHost({"check", DORVELNIX_PLUGIN_PATH, "--exclude", "/"}).exitCode, 2);  // none left
}

TEST(HostCheckTest, ExpectedFailuresPassTheRunAndAnUnexpectedPassFailsIt) {
    const std::string known = writeTemporary("known.txt",
                                             "# our pad reports another type\n"
                                             "\n" +
                                                 kDeviceTypeRow + " the vendor's type is pos\n");
    const CheckRun expected = check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--expect-fail", known});
    EXPECT_EQ(expected.exitCode, 0) << expected.out;
    EXPECT_EQ(expected.rows.at(kDeviceTypeRow).marker, "XFAIL");
    EXPECT_TRUE(holds(expected.rows.at(kDeviceTypeRow).why(), "the vendor's type is pos"));
    EXPECT_TRUE(holds(expected.summary, "75 passed, 0 failed, 1 failed as expected")) << expected.summary;

    const CheckRun unexpected = check(DORVELNIX_PLUGIN_PATH, {"--expect-fail", known});
    EXPECT_EQ(unexpected.exitCode, 1);
    EXPECT_EQ(unexpected.rows.at(kDeviceTypeRow).marker, "XPASS");
    EXPECT_TRUE(holds(unexpected.rows.at(kDeviceTypeRow).why(), "lists it as expected to fail"));
    EXPECT_TRUE(holds(unexpected.summary, "1 passed unexpectedly")) << unexpected.summary;

    // Each fault by its line and column.
    const std::pair<std::string, std::string> refusals[] = {
        {"no/such-row because\n", "bad.txt:1:1: no row has the id 'no/such-row'"},
        {"  " + kDeviceTypeRow + "\n", "bad.txt:1:21: " + kDeviceTypeRow + " needs a reason after it"},
        {kDeviceTypeRow + " a\n" + kDeviceTypeRow + " b\n",
         "bad.txt:2:1: " + kDeviceTypeRow + " is listed twice"},
        // Comments past the most a list of a few hundred rows needs: 1 MiB.
        {std::string((std::size_t{1} << 20) + 1, '#'), "larger than 1 MiB (not read)"},
    };
    for (const auto &[bad, says] : refusals) {
        const HostRun refused =
            runHost({"check", DORVELNIX_PLUGIN_PATH, "--expect-fail", writeTemporary("bad.txt", bad)});
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_TRUE(holds(refused.err, says)) << refused.err;
    }
}

// A file as a Windows editor saves it: UTF-16 little-endian after its byte
// order mark.
std::string utf16Little(const std::string &ascii) {
    std::string bytes = "\xff\xfe";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(HostCheckTest, ExpectedFailuresAreReadInEachEncodingFromAFolderOfAnyName) {
    // A folder whose name has letters beyond ASCII and a space, as
    // "C:\Program Files\Dörvel €" has.
    const std::string folder = temporaryPath("D\xc3\xb6rvel \xe2\x82\xac");
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    const std::string line = kDeviceTypeRow + " the vendor's type is pos";
    // "# Dörvel 𝄞" in UTF-16: a letter beyond ASCII and a surrogate pair.
    constexpr char kComment[] = "#\0 \0D\0\xf6\0r\0v\0e\0l\0 \0\x34\xd8\x1e\xdd\r\0\n\0";
    const std::string comment(kComment, sizeof kComment - 1);
    const struct {
        const char *encoding;
        std::string bytes;
    } saved[] = {
        {"UTF-8", "# D\xc3\xb6rvel\n" + line + "\n"},
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf" + line + "\r\n"},
        {"UTF-16LE with a byte order mark", utf16Little("") + comment + utf16Little(line + "\r\n").substr(2)},
    };
    for (const auto &[encoding, bytes] : saved) {
        const std::string file = folder + "/known " + std::string(encoding).substr(0, 6) + ".txt";
        std::ofstream(std::filesystem::u8path(file), std::ios::binary) << bytes;
        const CheckRun run =
            check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--filter", kDeviceTypeRow, "--expect-fail", file});
        EXPECT_EQ(run.exitCode, 0) << encoding << "\n" << run.out << run.err;
        ASSERT_EQ(run.rows.count(kDeviceTypeRow), 1u) << encoding << "\n" << run.out << run.err;
        EXPECT_EQ(run.rows.at(kDeviceTypeRow).marker, "XFAIL") << encoding;
        EXPECT_TRUE(holds(run.rows.at(kDeviceTypeRow).why(), "the vendor's type is pos")) << encoding;
        std::filesystem::remove(std::filesystem::u8path(file));
    }
    const struct {
        std::string bytes;
        const char *why;
    } refused[] = {
        {utf16Little(line) + "x", "cut short"},
        {"\xfe\xff" + line, "big-endian"},
        {utf16Little("") + "\x34\xd8" + std::string("x\0", 2), "half a surrogate pair"},
    };
    for (const auto &[bytes, why] : refused) {
        const std::string file = folder + "/bad.txt";
        std::ofstream(std::filesystem::u8path(file), std::ios::binary) << bytes;
        const HostRun run = runHost({"check", DORVELNIX_PLUGIN_PATH, "--expect-fail", file});
        EXPECT_EQ(run.exitCode, 2) << why;
        EXPECT_TRUE(holds(run.err, why)) << run.err;
        std::filesystem::remove(std::filesystem::u8path(file));
    }
    std::filesystem::remove(std::filesystem::u8path(folder));
}

TEST(HostCheckTest, OnlyFailedHoldsInEveryFormat) {
    const CheckRun text = check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--only-failed"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.rows.size(), 1u);
    EXPECT_EQ(failing(text), std::set<std::string>{kDeviceTypeRow});

    const std::string junit = temporaryPath("only_failed.xml");
    const HostRun json = runHost({"check", DORVELNIX_BROKEN_DEVICE_TYPE, "--only-failed", "--json", "--junit",
                                  junit, "--sessions", "0", "--exclude", kLongLifeRow});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'), 3) << json.out;  // report, plug-in, one row
    EXPECT_TRUE(holds(json.out, "\"id\": \"record/device-type\"")) << json.out;
    EXPECT_TRUE(holds(json.out, "\"passed\": 75, \"failed\": 1, \"notObserved\": 0")) << json.out;
    const std::string xml = fileText(junit);
    std::size_t cases = 0;
    for (std::size_t at = xml.find("<testcase "); at != std::string::npos;
         at = xml.find("<testcase ", at + 1)) {
        ++cases;
    }
    EXPECT_EQ(cases, 1u) << xml;
    EXPECT_TRUE(holds(xml, "<testcase classname=\"check\" name=\"record/device-type\"")) << xml;
}

TEST(HostCheckTest, InProcessRunsTheOneRowHere) {
    const CheckRun inProcess =
        check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--in-process", "--filter", kDeviceTypeRow});
    EXPECT_EQ(inProcess.exitCode, 1);
    EXPECT_EQ(failing(inProcess), std::set<std::string>{kDeviceTypeRow});
    EXPECT_EQ(check(DORVELNIX_PLUGIN_PATH, {"--in-process", "--filter", kExportRow}).exitCode, 0);
    // With no filter the whole table is chosen, and --in-process takes just one row, so the
    // command line is refused with 2 before any result.
    EXPECT_EQ(runHost({"check", DORVELNIX_PLUGIN_PATH, "--in-process"}).exitCode, 2);  // not one scenario
}

TEST(HostCheckTest, RepeatShufflesFromAPrintedSeedThatRunsTheSameOrderAgain) {
    // Keeps whole result lines in the order printed, not just their ids. Comparing two runs this
    // way works only while such a line holds nothing that varies between them, such as a duration.
    const auto order = [](const HostRun &run) {
        std::vector<std::string> rows;
        for (const std::string &line : linesOf(run.out)) {
            if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0) {
                rows.push_back(line);
            }
        }
        return rows;
    };
    const HostRun first =
        runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--jobs", "1", "--sessions", "0"});
    EXPECT_EQ(first.exitCode, 0) << first.out;
    const std::string marker = "seed ";
    const std::size_t at = first.out.find(marker);
    ASSERT_NE(at, std::string::npos) << first.out;
    // The seed is the text between "seed " and the next colon: "seed 42: the order ..." gives
    // "42". It stays text, so it goes back on the command line exactly as printed.
    const std::string seed =
        first.out.substr(at + marker.size(), first.out.find(':', at + marker.size()) - at - marker.size());
    EXPECT_EQ(order(first).size(), 2 * tableSize());
    EXPECT_TRUE(holds(first.out, "seed " + seed + ": the order of the runs and the generated sessions"))
        << first.out;
    // Leaves out --jobs 1, unlike the first run, so equal order also shows that the printed order
    // does not depend on how many jobs ran at once.
    const HostRun again =
        runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--seed", seed, "--sessions", "0"});
    EXPECT_EQ(order(again), order(first));
    // Appends a digit and so makes another number, 421 from 42. An equal order would mean that the
    // seed has no effect.
    const HostRun other =
        runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--seed", seed + "1", "--sessions", "0"});
    EXPECT_NE(order(other), order(first));
}

TEST(HostCheckTest, SeveralPluginsJsonAndJunit) {
    const std::string junit = temporaryPath("check.xml");
    const HostRun run =
        runHost({"check", DORVELNIX_PLUGIN_PATH, DORVELNIX_BROKEN_DEVICE_TYPE, DORVELNIX_BROKEN_NO_ADD_DEVICE,
                 "--json", "--junit", junit, "--sessions", "0", "--exclude", kLongLifeRow});
    EXPECT_EQ(run.exitCode, 5);  // the first plug-in that could not be checked
    EXPECT_EQ(run.out.rfind("{\"schemaVersion\": 1, \"exitCode\": 5,", 0), 0u) << run.out;
    EXPECT_EQ(linesOf(run.out).size(), 1u);
    EXPECT_TRUE(holds(run.out,
                      "{\"id\": \"record/device-type\", \"description\": \"the device type is \\\"pin\\\", "
                      "one pointer through every record\", \"clause\": \"C-DEVICE-TYPE\", \"run\": 1, "
                      "\"verdict\": \"failed\""))
        << run.out;
    EXPECT_TRUE(holds(run.out, "\"reproduce\": \"")) << run.out;
    EXPECT_TRUE(holds(run.out, "\"error\": \"plug-in "));
    const std::string xml = fileText(junit);
    EXPECT_TRUE(holds(xml, "failures=\"1\" errors=\"0\"")) << xml;
    EXPECT_TRUE(holds(xml,
                      "<failure type=\"failed\" message=\"getDeviceType through record 1, before any port "
                      "was lent: &quot;pos&quot;, want &quot;pin&quot;\">"))
        << xml;
    EXPECT_TRUE(holds(xml, "reproduce: ")) << xml;
    EXPECT_TRUE(holds(xml, "errors=\"1\""));
}

TEST(HostCheckTest, AnUnwritableReportFileFailsBeforeTheRun) {
    const HostRun unwritable =
        runHost({"check", DORVELNIX_BROKEN_ADD_DEVICE_HANGS, "--junit", "/nonexistent/dir/x.xml"});
    EXPECT_EQ(unwritable.exitCode, 12);
    EXPECT_TRUE(holds(unwritable.err, "cannot go on: cannot write /nonexistent/dir/x.xml")) << unwritable.err;
    EXPECT_EQ(unwritable.out, "");  // nothing was run: not even the probe, which would hang
}

TEST(HostCheckTest, ACrashAndAHangAreReportedWithTheStepAndTheRestRuns) {
    const CheckRun run = check(DORVELNIX_BROKEN_UNSTABLE, {"--time-limit", kShortLimit});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.rows.size(), fixedSize());
    EXPECT_EQ(failing(run), (std::set<std::string>{kReadKeyRow, kEndEntryRow}));
    const Row &crash = run.rows.at(kReadKeyRow);
    EXPECT_TRUE(holds(crash.why(), kCrashWhy)) << crash.why();
    EXPECT_TRUE(
        holds(crash.why(), "during: step 1 of 2, on record 1, from the host's thread: readKey(record)"))
        << crash.why();
    const Row &hang = run.rows.at(kEndEntryRow);
    EXPECT_TRUE(holds(hang.why(), std::string("did not finish within ") + kShortLimit + " s")) << hang.why();
    EXPECT_TRUE(
        holds(hang.why(), "during: step 1 of 3, on record 1, from the host's thread: endEntry(record)"))
        << hang.why();
}

// A plug-in that crashes once an allocation of its own is refused: the
// row that refuses them says in which operation it was.
TEST(HostCheckTest, ACrashWhileAllocationsAreRefusedNamesTheOperation) {
    const CheckRun run = check(DORVELNIX_BROKEN_ALLOCATION_READ_PIN_CRASHES_PATH, {"--filter", "record/"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.rows.count("record/allocation-fails"), 1u) << run.out;
    const Row &row = run.rows.at("record/allocation-fails");
    EXPECT_FALSE(row.passed());
    EXPECT_TRUE(holds(row.why(), kCrashWhy)) << row.why();
    EXPECT_TRUE(holds(row.why(), "during: readPin(mode 1), its allocations refused in turn")) << row.why();
}

// A generated session that ends its child is shrunk all the same, each
// candidate in a child of its own, and shown as a script; its reproduce line
// runs that session alone.
TEST(HostCheckTest, AGeneratedSessionThatEndsItsChildIsShrunk) {
    struct Case {
        const char *library;
        const char *ending;
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_CRASH_IN_READ_PIN, "crashed with "},
#if !defined(_WIN32)
        // Each hung candidate takes the time limit, under wine ten seconds.
        {DORVELNIX_BROKEN_NOTED_HANG, "no port call and no return within the time limit (hung)"},
#endif
    };
    for (const Case &c : cases) {
        const CheckRun run = check(c.library, {"--sessions", "256", "--seed", "7", "--filter", "generated",
                                               "--time-limit", kShortLimit});
        ASSERT_EQ(run.rows.count("generated/sessions-0-255"), 1u) << run.out;
        const Row &row = run.rows.at("generated/sessions-0-255");
        ASSERT_FALSE(row.lines.empty()) << run.out;
        EXPECT_EQ(row.lines.front().rfind(c.ending, 0), 0u) << row.why();
        EXPECT_TRUE(holds(row.why(), "during: session 0 of seed 7, shrunk from ")) << row.why();
        EXPECT_TRUE(holds(row.why(), "  1. ")) << row.why();
        EXPECT_TRUE(holds(row.reproduce, " --seed 7 --session 0 -- ")) << row.reproduce;
    }
}

// Each reproduce line, run on its own, fails its row the same way; a
// contention row fails again, but the round, thread and call a race shows
// in are the interleaving's.
TEST(HostCheckTest, EveryReproduceLineFailsTheSameWay) {
    struct Case {
        const char *library;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_LOW_BYTE_MODE, {}},
        {DORVELNIX_BROKEN_DROPPED_STORED, {}},
        {DORVELNIX_BROKEN_SECOND_EXPORT, {}},
        {DORVELNIX_BROKEN_UNSTABLE, {"--time-limit", kShortLimit}},
        {DORVELNIX_BROKEN_TIMEOUT_PER_RECORD_PATH, {"--sessions", "256", "--seed", "7"}},
        {DORVELNIX_BROKEN_CRASH_IN_READ_PIN,
         {"--sessions", "256", "--seed", "7", "--filter", "generated", "--filter", "stepwise/"}},
    };
    for (const Case &c : cases) {
        const CheckRun run = check(c.library, c.options);
        for (const auto &[id, row] : run.rows) {
            if (row.passed()) {
                continue;
            }
            ASSERT_FALSE(row.reproduce.empty()) << id;
            const ChildRun child = runCommandLine(row.reproduce);
            const CheckRun again = parsed(HostRun{child.exitCode, child.output, child.errors});
            EXPECT_EQ(again.exitCode, 1) << row.reproduce;
            ASSERT_EQ(again.rows.size(), 1u) << row.reproduce << "\n" << again.out;
            ASSERT_EQ(again.rows.count(id), 1u) << row.reproduce;
            EXPECT_FALSE(again.rows.at(id).passed()) << row.reproduce;
            if (id.find("/concurrent-") == std::string::npos) {
                EXPECT_EQ(again.rows.at(id).lines, row.lines) << row.reproduce;
            }
            EXPECT_EQ(again.rows.at(id).reproduce, row.reproduce);
        }
    }
}

// A plug-in that starts a process which stays is told as such, not as hung,
// with how many it left, and the processes are ended: also one that went
// out of reach as a daemon does (a session of its own, the ending signals
// ignored and blocked, a parent that is gone).
TEST(HostCheckTest, AProcessLeftBehindIsToldAndEnded) {
    setEnvironment("DORVELNIX_TEST_STAY_PROGRAM", DORVELNIX_CHILD_HELPER_PATH);
    for (const char *library : {DORVELNIX_BROKEN_LEAVES_PROCESS, DORVELNIX_BROKEN_LEAVES_DETACHED_PROCESS}) {
        SCOPED_TRACE(library);
        const std::string pids = temporaryPath(std::filesystem::u8path(library).stem().u8string() + ".pids");
        setEnvironment("DORVELNIX_TEST_PID_FILE", pids);
        const CheckRun run = check(library, {"--filter", kReadKeyRow});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        ASSERT_EQ(run.rows.count(kReadKeyRow), 1u) << run.out;
        const std::string why = run.rows.at(kReadKeyRow).why();
        // One for each readKey of the row; on Windows not the console host
        // the system starts for their console, whenever it comes. Under a
        // loaded wine a process of wine's own start-up is now and then in
        // the job as well: there at least the two.
        constexpr char kLeft[] = "it left ";
        constexpr char kWhat[] =
            " processes behind once done (running, or ended and never waited for), which check ended";
        const std::size_t at = why.find(kLeft);
        ASSERT_NE(at, std::string::npos) << why;
        const std::size_t count = std::strtoul(why.c_str() + at + std::size(kLeft) - 1, nullptr, 10);
        EXPECT_TRUE(holds(why, kWhat)) << why;
#if defined(_WIN32)
        EXPECT_GE(count, 2u) << why;
#else
        EXPECT_EQ(count, 2u) << why;
#endif
        EXPECT_FALSE(holds(why, "did not finish")) << why;
        const std::vector<unsigned long> noted = notedProcesses(pids, 2);
        ASSERT_EQ(noted.size(), 2u);
        for (const unsigned long process : noted) {
#if defined(_WIN32)
            EXPECT_TRUE(gone(process)) << process;
#else
            // Gone once check has answered: check waits until they are.
            EXPECT_TRUE(goneNow(process)) << process;
#endif
        }
    }
}

TEST(HostCheckTest, TheMemoryLimitFailsARowThatTakesTenGibibytes) {
    // Without an enforced limit the plug-in might really be given the memory, which would prove
    // nothing and could slow the whole machine.
    if (!memoryLimitEnforced()) {
        GTEST_SKIP() << "this build or platform does not enforce the children's memory limit";
    }
    const CheckRun run = check(DORVELNIX_BROKEN_TAKES_MEMORY, {"--filter", "stepwise/"});
    EXPECT_EQ(run.exitCode, 1);
    // The same rows as for a readKey on the wrong time-out, less record/port-each-call, which the
    // filter leaves out. The plug-in is refused the memory and returns a wrong result, so the row
    // fails by comparison and not by a crash.
    EXPECT_EQ(failing(run),
              (std::set<std::string>{kReadKeyRow, "stepwise/read-key-control-bytes",
                                     "stepwise/read-key-fails", "stepwise/time-out-untouched"}));
    EXPECT_TRUE(holds(run.rows.at(kReadKeyRow).why(), "result 0, want 255"))
        << run.rows.at(kReadKeyRow).why();
}

// --long lives longer on one load, says so in the row, and its reproduce
// line carries it; a pool whose index wraps fails there as in the default.
TEST(HostCheckTest, LongLivesLongerAndItsReproduceLineSaysSo) {
    for (const bool longer : {false, true}) {
        std::vector<std::string> options = {"--filter", kLongLifeRow, "--seed", "5"};
        if (longer) {
            options.push_back("--long");
        }
        const CheckRun run = check(DORVELNIX_BROKEN_POOL_INDEX_16_BITS_PATH, options);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        ASSERT_EQ(run.rows.count(kLongLifeRow), 1u) << run.out;
        const Row &row = run.rows.at(kLongLifeRow);
        EXPECT_TRUE(holds(run.out, longer ? "through 200000 records" : "through 70000 records")) << run.out;
        EXPECT_TRUE(holds(row.why(), "record 65537 shares bytes with record 1")) << row.why();
        EXPECT_EQ(holds(row.reproduce, " --long "), longer) << row.reproduce;
        EXPECT_TRUE(holds(row.reproduce, " --seed 5 ")) << row.reproduce;
    }
}

// However check is ended, no scenario child, nor a process a plug-in
// started, outlives it.
TEST(HostCheckTest, EndingCheckLeavesNoChildBehind) {
    setEnvironment("DORVELNIX_TEST_STAY_PROGRAM", DORVELNIX_CHILD_HELPER_PATH);
    struct Case {
        const char *library;
        std::size_t processes;  // noted by the plug-in
    };
    const Case cases[] = {{DORVELNIX_BROKEN_NOTED_HANG, 1},
                          {DORVELNIX_BROKEN_STARTS_AND_HANGS, 2},
                          {DORVELNIX_BROKEN_DETACHES_AND_HANGS, 2}};
#if defined(_WIN32)
    const int endings[] = {0};  // TerminateProcess
#else
    // SIGKILL gives check no chance to end anything itself.
    const int endings[] = {SIGTERM, SIGINT, SIGQUIT, SIGKILL};
#endif
    for (const Case &c : cases) {
        for (const int ending : endings) {
            SCOPED_TRACE(std::string(c.library) + ", ending " + std::to_string(ending));
            const std::string pids = temporaryPath("ending_" + std::to_string(c.processes) + "_" +
                                                   std::to_string(ending) + ".pids");
            setEnvironment("DORVELNIX_TEST_PID_FILE", pids);
            BackgroundHost host({"check", "--filter", kReadKeyRow, "--time-limit", "600", c.library});
            ASSERT_TRUE(host.started());
            const std::vector<unsigned long> noted = notedProcesses(pids, c.processes);
            ASSERT_EQ(noted.size(), c.processes);
#if defined(_WIN32)
            host.end();
#else
            // Killed by that signal, once its children are ended.
            EXPECT_EQ(host.signalAndWait(ending), -ending);
#endif
            for (const unsigned long process : noted) {
                EXPECT_TRUE(gone(process)) << process;
            }
        }
    }
}

}  // namespace
}  // namespace dorvelnix::host::testing
