// `dorvelnix-host check` passes the real plug-in and fails deliberately
// broken ones on the right rows of the shared scenario table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_host.h"
#include "scenarios/scenarios.h"
#if !defined(_WIN32)
#include "images/elf_edit.h"
#endif

namespace dorvelnix::host::testing {
namespace {

struct Row {
    bool passed;
    std::string why;
};

struct CheckRun {
    int exitCode;
    std::map<std::string, Row> rows;
    std::string summary;
    std::string err;
};

CheckRun check(const std::string &library, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> arguments = {"check", library};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const HostRun run = runHost(arguments);
    CheckRun result{run.exitCode, {}, {}, run.err};
    std::string last;
    for (const std::string &line : linesOf(run.out)) {
        if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0) {
            last = line.substr(6);
            result.rows[last] = {line[0] == 'P', {}};
        } else if (line.rfind("      ", 0) == 0 && !last.empty()) {
            result.rows[last].why = line.substr(6);
        } else if (line.find(" scenarios: ") != std::string::npos) {
            result.summary = line;
        }
    }
    return result;
}

std::set<std::string> failing(const CheckRun &run) {
    std::set<std::string> names;
    for (const auto &[name, row] : run.rows) {
        if (!row.passed) {
            names.insert(name);
        }
    }
    return names;
}

// Paths of this test process's own, so that parallel runs never share one;
// removed when the process ends.
struct TemporaryFiles {
    std::vector<std::string> paths;
    ~TemporaryFiles() {
        for (const std::string &path : paths) {
            std::remove(path.c_str());
        }
    }
};
TemporaryFiles temporaryFiles;

std::string temporaryPath(const std::string &name) {
    temporaryFiles.paths.push_back(::testing::TempDir() + "dorvelnix_check_" + std::to_string(getpid()) +
                                   "_" + name);
    return temporaryFiles.paths.back();
}

std::string writeTemporary(const std::string &name, const std::vector<unsigned char> &bytes) {
    const std::string path = temporaryPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How a child that crashed is described, and a time limit that a hang
// reaches soon but a child that crashes does not (under wine a child takes
// a while to start and to crash).
#if defined(_WIN32)
constexpr char kCrashWhy[] = "crashed with exception 0xC0000005 (access violation)";
constexpr char kShortLimit[] = "10";
#else
constexpr char kCrashWhy[] = "crashed with signal 11";
constexpr char kShortLimit[] = "1";
#endif

const std::string kExportRow = "the library exports one symbol, addDevice, a function";
const std::string kDeviceTypeRow = "the device type is \"pin\", one pointer through every record";
const std::string kReadKeyRow = "readKey returns the byte read with the time-out 999";
const std::string kEndEntryRow = "endEntry sends 0x83 and returns the result of close";

TEST(HostCheckTest, TheRealPluginPassesEveryScenario) {
    const CheckRun run = check(DORVELNIX_PLUGIN_PATH);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.rows.size(), conformance::scenarios().size());
    EXPECT_EQ(failing(run), std::set<std::string>{});
    for (const conformance::Scenario &scenario : conformance::scenarios()) {
        EXPECT_EQ(run.rows.count(scenario.name), 1u) << scenario.name;
    }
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
        EXPECT_EQ(run.rows.size(), conformance::scenarios().size()) << library;
    }
}

#endif

TEST(HostCheckTest, ASecondExportFailsOnlyTheExportRow) {
    const CheckRun run = check(DORVELNIX_BROKEN_SECOND_EXPORT);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(failing(run), std::set<std::string>{kExportRow});
    EXPECT_NE(run.rows.at(kExportRow).why.find("dorvelnixVersion"), std::string::npos);
    EXPECT_NE(run.summary.find("1 failed"), std::string::npos) << run.summary;
}

TEST(HostCheckTest, AWrongDeviceTypeFailsTheDeviceTypeRow) {
    const CheckRun run = check(DORVELNIX_BROKEN_DEVICE_TYPE);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(failing(run), std::set<std::string>{kDeviceTypeRow});
}

TEST(HostCheckTest, AReadKeyOnTheModuleTimeoutFailsTheReadKeyRows) {
    const CheckRun run = check(DORVELNIX_BROKEN_READKEY_TIMEOUT);
    EXPECT_EQ(run.exitCode, 1);
    const std::set<std::string> expected = {
        kReadKeyRow,
        "readKey passes control bytes on unchanged",
        "readKey returns 0 when the read does not report one byte",
        "stepwise operations leave the whole-entry time-out at 60",
        "operations take the port from the record on every call",
    };
    EXPECT_EQ(failing(run), expected);
    EXPECT_NE(run.rows.at(kReadKeyRow).why.find("read(1,60)"), std::string::npos);
}

TEST(HostCheckTest, AWrongEndCommandFailsEveryRowThatEndsAnEntry) {
    const CheckRun run = check(DORVELNIX_BROKEN_END_COMMAND);
    EXPECT_EQ(run.exitCode, 1);
    for (const auto &[name, row] : run.rows) {
        // Rows whose port calls include an end command fail, naming 0x84;
        // the others still pass.
        if (!row.passed) {
            EXPECT_NE(row.why.find("write(84)"), std::string::npos) << name << ": " << row.why;
        }
    }
    for (const std::string &ends :
         {kEndEntryRow, std::string("mode 1 starts with 0x82 and reads until Enter"),
          std::string("a read returning 0 abandons the entry; the end command is "
                      "still sent")}) {
        EXPECT_FALSE(run.rows.at(ends).passed) << ends;
    }
    for (const std::string &untouched :
         {kExportRow, kDeviceTypeRow, kReadKeyRow, std::string("open failing stops at once"),
          std::string("beginEntryMode2 opens, sends ESC 'E' 0x81 in one write and flushes")}) {
        EXPECT_TRUE(run.rows.at(untouched).passed) << untouched;
    }
}

// Each broken plug-in fails exactly the rows of its fault and passes the rest.
TEST(HostCheckTest, EachFaultFailsExactlyItsRows) {
    const std::string everyByte =
        "every byte 0x00 to 0xff is stored, skipped, clears or ends as the key table says";
    struct Case {
        const char *library;
        std::string row;
        std::string shows;  // in the row's reason
    };
    const Case cases[] = {
        {DORVELNIX_BROKEN_LF_ENDS, everyByte, "byte 0x0a (an entry character)"},
        {DORVELNIX_BROKEN_DEL_CLEARS, everyByte, "byte 0x7f"},
        {DORVELNIX_BROKEN_UPPER_B_ENDS, everyByte, "byte 0x42"},
        {DORVELNIX_BROKEN_HIGH_BYTE_ENDS, everyByte, "byte 0x8d"},
        {DORVELNIX_BROKEN_DROPPED_STORED,
         "an entry stores at most 100 characters; the rest are read and dropped", "position 99"},
        {DORVELNIX_BROKEN_FIRST_PORT_TABLE, "each record uses its own port table, two records in turn",
         "first record's port table"},
        {DORVELNIX_BROKEN_LOW_BYTE_MODE,
         "modes whose low byte is a known mode send no start command and keep the time-out", "mode 257"},
        {DORVELNIX_BROKEN_HOST_SLOT, "every kind of operation leaves the host's slots alone",
         "beginEntryMode1 wrote to the host's slot 3"},
    };
    for (const Case &c : cases) {
        const CheckRun run = check(c.library);
        EXPECT_EQ(run.exitCode, 1) << c.library << ": " << run.err;
        EXPECT_EQ(run.rows.size(), conformance::scenarios().size()) << c.library;
        EXPECT_EQ(failing(run), std::set<std::string>{c.row}) << c.library;
        if (run.rows.count(c.row) != 0) {
            EXPECT_NE(run.rows.at(c.row).why.find(c.shows), std::string::npos) << run.rows.at(c.row).why;
        }
    }
}

// When the library cannot be loaded, or addDevice crashes, hangs or gives no
// record, check says so once, with its own exit code, and runs no scenario
// that needs the library.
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
        const HostRun run = runHost({"check", c.library, "--time-limit", kShortLimit});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.library;
        const std::vector<std::string> errors = linesOf(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
        // At most the row that reads the file alone.
        EXPECT_LE(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
    }
    const CheckRun data = check(DORVELNIX_BROKEN_DATA_ADD_DEVICE);
    EXPECT_NE(data.rows.at(kExportRow).why.find("not a function"), std::string::npos);
}

// The start of a library of the other width and machine, in this
// platform's format: all check looks at before it would load it.
std::vector<unsigned char> otherWidthHeader(bool wide) {
#if defined(_WIN32)
    constexpr std::size_t kPeAt = 0x40, kOptionalAt = kPeAt + 24, kOptionalSize = 0xf0;
    std::vector<unsigned char> header(kOptionalAt + kOptionalSize, 0);
    const auto put16 = [&header](std::size_t at, unsigned value) {
        header[at] = static_cast<unsigned char>(value & 0xff);
        header[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    header[0] = 'M';
    header[1] = 'Z';
    header[0x3c] = kPeAt;
    std::copy_n("PE\0\0", 4, header.begin() + kPeAt);
    put16(kPeAt + 4, wide ? 0x14c : 0x8664);  // the machine
    put16(kPeAt + 20, kOptionalSize);
    put16(kOptionalAt, wide ? 0x10b : 0x20b);  // PE32 or PE32+
    return header;
#else
    std::vector<unsigned char> header(64, 0);
    std::copy_n(
        "\x7f"
        "ELF",
        4, header.begin());
    header[4] = wide ? 1 : 2;
    header[5] = 1;
    header[0x10] = 3;
    header[0x12] = wide ? 3 : 62;
    return header;
#endif
}

TEST(HostCheckTest, ALibraryOfTheOtherWidthIsOneClearLine) {
    const bool wide = sizeof(void *) == 8;
    const std::string path = writeTemporary("other_width.so", otherWidthHeader(wide));
    const HostRun run = runHost({"check", path});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(wide ? "is a 32-bit i386 library and this dorvelnix-host is 64-bit"
                                : "is a 64-bit x86-64 library and this dorvelnix-host is 32-bit"),
              std::string::npos)
        << run.err;
}

TEST(HostCheckTest, ExportsHiddenFromSectionHeadersOrFullOfControlBytesShow) {
    // The second export's name made of terminal controls that would repaint
    // the row (on ELF with the hash table the loader finds it by), and no
    // section headers at all.
    const std::string original = "dorvelnixVersion";
    const std::string hostile = "\x1b[1A\r\x1b[2KPASS  ";
#if defined(_WIN32)
    std::vector<unsigned char> image = fileBytes(DORVELNIX_BROKEN_SECOND_EXPORT);
    const auto at = std::search(image.begin(), image.end(), original.begin(), original.end());
    ASSERT_NE(at, image.end());
    std::fill(at, at + static_cast<long>(original.size()), '\0');
    std::copy(hostile.begin(), hostile.end(), at);
#else
    images::ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
    library.rename(original, hostile);
    std::vector<unsigned char> image = library.bytes;
#endif
    const std::size_t tableAt = sizeof(void *) == 8 ? 0x28 : 0x20;
    std::fill_n(image.begin() + static_cast<long>(tableAt), sizeof(void *), 0);
    const std::string path = writeTemporary("hidden_export.so", image);
    const HostRun run = runHost({"check", path, "--filter", "exports"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_NE(run.out.find("\\x1b[1A\\x0d\\x1b[2KPASS  "), std::string::npos) << run.out;
}

TEST(HostCheckTest, ListFilterOnlyFailedAndInProcess) {
    const HostRun list = runHost({"check", "--list", "--filter", "readKey"});
    EXPECT_EQ(list.exitCode, 0);
    for (const std::string &line : linesOf(list.out)) {
        EXPECT_NE(line.find("readKey"), std::string::npos) << line;
    }
    EXPECT_GE(linesOf(list.out).size(), 3u);
    EXPECT_EQ(runHost({"check", "--list", "--filter", "beginEntryMode? opens*"}).out,
              "beginEntryMode1 opens, sends 0x82 and flushes\n"
              "beginEntryMode2 opens, sends ESC 'E' 0x81 in one write and flushes\n");
    EXPECT_EQ(runHost({"check", "--list", "--filter", "no such scenario"}).exitCode, 2);

    const CheckRun onlyFailed = check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--only-failed"});
    EXPECT_EQ(onlyFailed.exitCode, 1);
    EXPECT_EQ(onlyFailed.rows.size(), 1u);
    EXPECT_EQ(failing(onlyFailed), std::set<std::string>{kDeviceTypeRow});

    const CheckRun inProcess =
        check(DORVELNIX_BROKEN_DEVICE_TYPE, {"--in-process", "--filter", "device type"});
    EXPECT_EQ(inProcess.exitCode, 1);
    EXPECT_EQ(failing(inProcess), std::set<std::string>{kDeviceTypeRow});
    EXPECT_EQ(runHost({"check", DORVELNIX_PLUGIN_PATH, "--in-process"}).exitCode, 2);  // not one scenario
}

TEST(HostCheckTest, RepeatShufflesFromAPrintedSeedThatRunsTheSameOrderAgain) {
    const auto order = [](const HostRun &run) {
        std::vector<std::string> rows;
        for (const std::string &line : linesOf(run.out)) {
            if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0) {
                rows.push_back(line);
            }
        }
        return rows;
    };
    const HostRun first = runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--jobs", "1"});
    EXPECT_EQ(first.exitCode, 0) << first.out;
    const std::string marker = "order shuffled with seed ";
    const std::size_t at = first.out.find(marker);
    ASSERT_NE(at, std::string::npos) << first.out;
    const std::string seed =
        first.out.substr(at + marker.size(), first.out.find(' ', at + marker.size()) - at - marker.size());
    EXPECT_EQ(order(first).size(), 2 * conformance::scenarios().size());
    const HostRun again = runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--seed", seed});
    EXPECT_EQ(order(again), order(first));
    const HostRun other = runHost({"check", DORVELNIX_PLUGIN_PATH, "--repeat", "2", "--seed", seed + "1"});
    EXPECT_NE(order(other), order(first));
}

TEST(HostCheckTest, SeveralPluginsJsonAndJunit) {
    const std::string junit = temporaryPath("check.xml");
    const HostRun run = runHost({"check", DORVELNIX_PLUGIN_PATH, DORVELNIX_BROKEN_DEVICE_TYPE,
                                 DORVELNIX_BROKEN_NO_ADD_DEVICE, "--json", "--junit", junit});
    EXPECT_EQ(run.exitCode, 5);  // the first plug-in that could not be checked
    EXPECT_EQ(run.out.rfind("{\"exitCode\": 5,", 0), 0u) << run.out;
    EXPECT_EQ(linesOf(run.out).size(), 1u);
    EXPECT_NE(run.out.find("\"name\": \"the device type is \\\"pin\\\", one pointer through every record\", "
                           "\"run\": 1, \"passed\": false"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"error\": \"plug-in "), std::string::npos);
    std::ifstream file(junit);
    const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n') > 3, true);
    EXPECT_NE(xml.find("failures=\"1\" errors=\"0\""), std::string::npos) << xml;
    EXPECT_NE(
        xml.find("<failure type=\"failed\" message=\"getDeviceType does not return &quot;pin&quot;\"/>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("errors=\"1\""), std::string::npos);

    const HostRun unwritable = runHost(
        {"check", DORVELNIX_PLUGIN_PATH, "--filter", "device type", "--junit", "/nonexistent/dir/x.xml"});
    EXPECT_EQ(unwritable.exitCode, 12);
    EXPECT_NE(unwritable.err.find("cannot go on"), std::string::npos);
}

TEST(HostCheckTest, ACrashAndAHangAreReportedAndTheRestRuns) {
    const CheckRun run = check(DORVELNIX_BROKEN_UNSTABLE, {"--time-limit", kShortLimit});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.rows.size(), conformance::scenarios().size());
    EXPECT_EQ(failing(run), (std::set<std::string>{kReadKeyRow, kEndEntryRow}));
    EXPECT_NE(run.rows.at(kReadKeyRow).why.find(kCrashWhy), std::string::npos)
        << run.rows.at(kReadKeyRow).why;
    EXPECT_NE(run.rows.at(kEndEntryRow).why.find(std::string("did not finish within ") + kShortLimit + " s"),
              std::string::npos)
        << run.rows.at(kEndEntryRow).why;
}

}  // namespace
}  // namespace dorvelnix::host::testing
