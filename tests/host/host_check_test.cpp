// `dorvelnix-host check` passes the real plug-in and fails deliberately
// broken ones on the right rows of the shared scenario table.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_host.h"
#include "scenarios.h"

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
};

CheckRun check(const std::string &library, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> arguments = {"check", library};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const HostRun run = runHost(arguments);
    CheckRun result{run.exitCode, {}, {}};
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

TEST(HostCheckTest, ACrashAndAHangAreReportedAndTheRestRuns) {
    const CheckRun run = check(DORVELNIX_BROKEN_UNSTABLE, {"--time-limit", "1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.rows.size(), conformance::scenarios().size());
    EXPECT_EQ(failing(run), (std::set<std::string>{kReadKeyRow, kEndEntryRow}));
    EXPECT_NE(run.rows.at(kReadKeyRow).why.find("crashed with signal 11"), std::string::npos)
        << run.rows.at(kReadKeyRow).why;
    EXPECT_NE(run.rows.at(kEndEntryRow).why.find("did not finish within 1 s"), std::string::npos)
        << run.rows.at(kEndEntryRow).why;
}

}  // namespace
}  // namespace dorvelnix::host::testing
