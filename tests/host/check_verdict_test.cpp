// check's verdicts on their way from a child to the exit code: the frames a
// child writes and how they are read back, what a piece of work came to from
// its frames and how its child ended, and how the runs make the rows, the
// summaries and the exit code. Each comparison on that way has a case here
// that fails without it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/child_report.h"
#include "check/isolated_run.h"

namespace dorvelnix::host {
namespace {

using namespace std::chrono_literals;

std::string framesOf(const std::function<void(ChildReportWriter &)> &write) {
    std::string bytes;
    ChildReportWriter writer([&bytes](const std::string &frame) { bytes += frame; });
    write(writer);
    return bytes;
}

TEST(ChildReportFrames, EachKindReadsBackAsWritten) {
    const ChildReport report = readChildReport(framesOf([](ChildReportWriter &child) {
        child.note("first");
        child.fact("device-type", std::string("p\0n", 3));
        child.row("a", {});
        child.note("second");
        child.row("b", "why\nand more");
        child.notObserved("c", "cannot watch");
        child.done();
    }));
    EXPECT_FALSE(report.garbled);
    EXPECT_TRUE(report.done);
    EXPECT_FALSE(report.toolFailure.has_value());
    EXPECT_EQ(report.note, "second");
    EXPECT_EQ(report.facts.at("device-type"), std::string("p\0n", 3));
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].id, "a");
    EXPECT_EQ(report.rows[0].told, ChildRow::Told::Passed);
    EXPECT_EQ(report.rows[1].id, "b");
    EXPECT_EQ(report.rows[1].told, ChildRow::Told::Failed);
    EXPECT_EQ(report.rows[1].why, "why\nand more");
    EXPECT_EQ(report.rows[2].id, "c");
    EXPECT_EQ(report.rows[2].told, ChildRow::Told::NotObserved);
    EXPECT_EQ(report.rows[2].why, "cannot watch");

    const ChildReport failed = readChildReport(framesOf([](ChildReportWriter &child) {
        child.toolFailed("no memory");
        child.done();
    }));
    EXPECT_EQ(failed.toolFailure, std::optional<std::string>("no memory"));
}

TEST(ChildReportFrames, AVerdictIsCutAtItsLongest) {
    const ChildReport report = readChildReport(framesOf([](ChildReportWriter &child) {
        child.row("a", std::string(kLongestVerdict + 10, 'x'));
        child.done();
    }));
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].why.size(), kLongestVerdict);
}

TEST(ChildReportFrames, BytesThatAreNoFrameGarbleTheReport) {
    const std::string good = framesOf([](ChildReportWriter &child) {
        child.row("a", {});
        child.done();
    });
    const std::string cases[] = {
        good + "P00000001b",                // a frame after the end
        good.substr(0, good.size() - 3),    // cut short in a header
        "P00000009ab",                      // longer than what follows
        "P0000000xab",                      // a length that is no number
        "Z00000000" + good,                 // a kind there is none of
        "P00000001",                        // a payload missing
        "F0000000" + std::string(1, '\0'),  // a header cut short
    };
    for (const std::string &bytes : cases) {
        EXPECT_TRUE(readChildReport(bytes).garbled) << bytes;
    }
    EXPECT_FALSE(readChildReport(good).garbled);
    EXPECT_FALSE(readChildReport("").garbled);
}

ChildOutcome exited(int code = 0) {
    ChildOutcome child;
    child.end = ChildOutcome::End::Exited;
    child.exitCode = code;
    return child;
}

ChildReport toldOf(const std::function<void(ChildReportWriter &)> &write) {
    return readChildReport(framesOf(write));
}

const IsolatedWork kWork{{"observe", "lib"}, {"x", "y", "z"}};

TEST(WorkOutcome, EachRowTakesTheVerdictToldForItsId) {
    const WorkOutcome outcome = workOutcome(kWork, toldOf([](ChildReportWriter &child) {
                                                child.notObserved("z", "not here");
                                                child.row("x", "it wrote");
                                                child.fact("k", "v");
                                                child.done();
                                            }),
                                            exited(), 1s, 5ms);
    ASSERT_EQ(outcome.rows.size(), 3u);
    EXPECT_EQ(outcome.rows[0].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[0].why, "it wrote");
    EXPECT_EQ(outcome.rows[0].took, 5ms);
    // A row the child never told of: how the child ended.
    EXPECT_EQ(outcome.rows[1].ending, Ending::Crashed);
    EXPECT_EQ(outcome.rows[1].why, "exited with status 0 before reporting");
    EXPECT_EQ(outcome.rows[2].ending, Ending::NotObserved);
    EXPECT_EQ(outcome.rows[2].why, "not here");
    EXPECT_FALSE(outcome.rows[2].passed());
    EXPECT_EQ(outcome.facts.at("k"), "v");
    EXPECT_FALSE(outcome.leftProcesses);

    const WorkOutcome passed = workOutcome({{"scenario"}, {"x"}}, toldOf([](ChildReportWriter &child) {
                                               child.row("x", {});
                                               child.done();
                                           }),
                                           exited(), 1s, 0ms);
    EXPECT_TRUE(passed.rows[0].passed());
}

TEST(WorkOutcome, AFailureFrameWithoutAReasonStillFails) {
    const WorkOutcome outcome = workOutcome(
        {{"scenario"}, {"x"}}, readChildReport("F00000002x" + std::string(1, '\0')), exited(), 1s, 0ms);
    EXPECT_EQ(outcome.rows[0].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[0].why, "failed, and did not say why");
}

TEST(WorkOutcome, HowTheChildEndedOverridesWhatItTold) {
    const ChildReport told = toldOf([](ChildReportWriter &child) {
        child.row("x", {});
        child.note("in readPin");
    });
    ChildOutcome crashed;
    crashed.end = ChildOutcome::End::Crashed;
    crashed.crash = "signal 11";
    ChildOutcome hung;
    hung.end = ChildOutcome::End::TimedOut;
    ChildOutcome interrupted;
    interrupted.end = ChildOutcome::End::Interrupted;
    ChildOutcome unstarted;
    unstarted.end = ChildOutcome::End::CouldNotStart;
    unstarted.crash = "no such file";
    struct Case {
        ChildOutcome child;
        Ending ending;
        std::string why;
    };
    const Case cases[] = {
        {crashed, Ending::Crashed, "crashed with signal 11\nduring: in readPin"},
        {hung, Ending::Hung, "did not finish within 2 s (hung; ended)\nduring: in readPin"},
        {interrupted, Ending::Interrupted, "check was interrupted"},
        {unstarted, Ending::ToolFailed, "cannot start a child process: no such file"},
    };
    for (const Case &c : cases) {
        const WorkOutcome outcome = workOutcome({{"scenario"}, {"x", "y"}}, told, c.child, 2s, 0ms);
        for (const IsolatedOutcome &row : outcome.rows) {
            EXPECT_EQ(row.ending, c.ending) << c.why;
            EXPECT_EQ(row.why, c.why);
        }
    }
    // A child that exited believes the rows it told; the others are
    // reported by how it exited.
    const WorkOutcome early = workOutcome({{"scenario"}, {"x", "y"}}, told, exited(3), 2s, 0ms);
    EXPECT_TRUE(early.rows[0].passed());
    EXPECT_EQ(early.rows[1].ending, Ending::Crashed);
    EXPECT_EQ(early.rows[1].why, "exited with status 3 before reporting\nduring: in readPin");
    // Rows told before the report was written into are not believed.
    ChildReport garbled = toldOf([](ChildReportWriter &child) { child.row("x", {}); });
    garbled.garbled = true;
    const WorkOutcome written = workOutcome({{"scenario"}, {"x"}}, garbled, exited(), 1s, 0ms);
    EXPECT_EQ(written.rows[0].ending, Ending::Crashed);
    EXPECT_EQ(written.rows[0].why, "wrote into the report of its result");
    // The checker's own failure, told by the child.
    const WorkOutcome tool = workOutcome(
        {{"scenario"}, {"x"}}, toldOf([](ChildReportWriter &child) { child.toolFailed("cannot read"); }),
        exited(), 1s, 0ms);
    EXPECT_EQ(tool.rows[0].ending, Ending::ToolFailed);
    EXPECT_EQ(tool.rows[0].why, "cannot read");
}

TEST(WorkOutcome, AProcessLeftBehindFailsEveryRowButTheToolsOwnFailure) {
    ChildOutcome child = exited();
    child.leftProcesses = true;
    const WorkOutcome outcome = workOutcome(kWork, toldOf([](ChildReportWriter &told) {
                                                told.row("x", {});
                                                told.row("y", "wrong");
                                                told.notObserved("z", "not here");
                                                told.done();
                                            }),
                                            child, 1s, 0ms);
    EXPECT_TRUE(outcome.leftProcesses);
    EXPECT_EQ(outcome.rows[0].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[0].why, kLeftProcessesReason);
    EXPECT_EQ(outcome.rows[1].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[1].why, std::string("wrong\n") + kLeftProcessesReason);
    EXPECT_EQ(outcome.rows[2].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[2].why, std::string("not here\n") + kLeftProcessesReason);

    const WorkOutcome tool =
        workOutcome({{"scenario"}, {"x"}},
                    toldOf([](ChildReportWriter &told) { told.toolFailed("cannot read"); }), child, 1s, 0ms);
    EXPECT_EQ(tool.rows[0].ending, Ending::ToolFailed);
    EXPECT_EQ(tool.rows[0].why, "cannot read");
}

TEST(Seconds, WholeAndFractional) {
    EXPECT_EQ(seconds(10s), "10 s");
    EXPECT_EQ(seconds(250ms), "0.25 s");
    EXPECT_EQ(seconds(1005ms), "1.005 s");
}

// A report on one plug-in with one run of each row in `endings`.
CheckReport reportOf(const std::vector<Ending> &endings,
                     const std::map<std::string, std::string> &expected = {}) {
    CheckReport report;
    report.program = "dorvelnix-host";
    report.expected.file = "known.txt";
    report.expected.reasons = expected;
    PluginCheck plugin{"lib.so", "\"pin\"", std::nullopt, {}, endings.size()};
    for (std::size_t i = 0; i < endings.size(); ++i) {
        report.rows.push_back({"row/" + std::to_string(i), "does " + std::to_string(i), {"scenario"}});
        plugin.runs.push_back({i, 1, {endings[i], endings[i] == Ending::Passed ? "" : "because"}});
    }
    report.plugins.push_back(plugin);
    return report;
}

TEST(CheckVerdict, EachEndingAndExpectationGivesItsVerdict) {
    const std::vector<Ending> endings = {Ending::Passed, Ending::Failed,      Ending::Crashed,
                                         Ending::Hung,   Ending::NotObserved, Ending::Passed,
                                         Ending::Failed, Ending::NotObserved};
    const CheckReport report =
        reportOf(endings, {{"row/5", "known"}, {"row/6", "known"}, {"row/7", "known"}});
    const std::vector<Verdict> wanted = {
        Verdict::Passed,      Verdict::Failed,         Verdict::Failed,          Verdict::Failed,
        Verdict::NotObserved, Verdict::UnexpectedPass, Verdict::ExpectedFailure, Verdict::NotObserved};
    const PluginCheck &plugin = report.plugins.front();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(report.verdict(plugin.runs[i]), wanted[i]) << i;
    }
    // Failures and the unexpected pass fail the check; nothing else does.
    EXPECT_EQ(report.failing(plugin), 4u);
    EXPECT_EQ(report.exitCode(plugin), kExitCheckFailed);
    EXPECT_EQ(
        textSummary(report, plugin),
        "8 scenarios: 1 passed, 3 failed, 1 failed as expected, 1 passed unexpectedly, 2 not observed\n");
    const std::string text = textRows(report, plugin);
    for (const char *line :
         {"PASS  row/0  does 0\nFAIL  row/1",
          "FAIL  row/1  does 1\n      because\n      reproduce: dorvelnix-host check --filter row/1 -- ",
          "SKIP  row/4  does 4\n      not observed: because\nXPASS ",
          "XPASS row/5  does 5\n      passed, but known.txt lists it as expected to fail: known\nXFAIL ",
          "XFAIL row/6  does 6\n      expected to fail (known.txt): known\n      because\n      "
          "reproduce: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    const std::string json = jsonReport(report);
    EXPECT_NE(json.find("\"exitCode\": 1, "), std::string::npos) << json;
    EXPECT_NE(json.find("\"passed\": 2, \"failed\": 4, \"notObserved\": 2, "), std::string::npos) << json;
    EXPECT_NE(json.find("\"verdict\": \"not-observed\", \"passed\": false, \"outcome\": \"not-observed\", "
                        "\"why\": \"because\", \"expectedToFail\": null, \"reproduce\": null"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"verdict\": \"unexpected-pass\""), std::string::npos) << json;
    const std::string xml = junitReport(report);
    EXPECT_NE(xml.find("tests=\"8\" failures=\"4\" errors=\"0\" skipped=\"3\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure type=\"unexpected-pass\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure type=\"hung\""), std::string::npos) << xml;
}

TEST(CheckVerdict, OnlyWhatFailsTheCheckIsShownWithOnlyFailed) {
    CheckReport report =
        reportOf({Ending::Passed, Ending::Failed, Ending::NotObserved, Ending::Failed, Ending::Passed},
                 {{"row/3", "known"}, {"row/4", "known"}});
    report.onlyFailed = true;
    const std::string text = textRows(report, report.plugins.front());
    EXPECT_EQ(text.find("row/0"), std::string::npos) << text;
    EXPECT_EQ(text.find("row/2"), std::string::npos) << text;
    EXPECT_EQ(text.find("row/3"), std::string::npos) << text;
    EXPECT_NE(text.find("FAIL  row/1"), std::string::npos) << text;
    EXPECT_NE(text.find("XPASS row/4"), std::string::npos) << text;
}

TEST(CheckVerdict, TheExitCodeIsTheFirstPluginThatCouldNotBeCheckedElseAnyFailure) {
    const CheckReport passing = reportOf({Ending::Passed, Ending::NotObserved});
    EXPECT_EQ(passing.exitCode(), kExitOk);
    EXPECT_EQ(passing.failing(passing.plugins.front()), 0u);

    CheckReport several = reportOf({Ending::Passed});
    several.plugins.push_back(reportOf({Ending::Failed}).plugins.front());
    EXPECT_EQ(several.exitCode(), kExitCheckFailed);
    PluginCheck unloadable{"other.so", {}, Failure{kExitNoAddDevice, "no addDevice"}, {}, 1};
    several.plugins.push_back(unloadable);
    PluginCheck hung{"third.so", {}, Failure{kExitPluginHung, "hung"}, {}, 1};
    several.plugins.push_back(hung);
    EXPECT_EQ(several.exitCode(several.plugins[2]), kExitNoAddDevice);
    EXPECT_EQ(several.exitCode(), kExitNoAddDevice);
    // Only the rows its file shows ran, and passed: still not checked.
    PluginCheck partly = reportOf({Ending::Passed}).plugins.front();
    partly.failure = Failure{kExitPluginCrashed, "crashed in addDevice"};
    CheckReport one = reportOf({});
    one.plugins = {partly};
    EXPECT_EQ(one.exitCode(), kExitPluginCrashed);
}

}  // namespace
}  // namespace dorvelnix::host
