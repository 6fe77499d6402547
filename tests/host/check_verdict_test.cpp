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

#include "conformance/observers/rows.h"
#include "host/commands/check/check_plan.h"
#include "host/commands/check/check_report.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/child_report.h"
#include "host/commands/check/child_side.h"
#include "host/commands/check/isolated_run.h"
#include "host/commands/check/probe.h"
#include "host/commands/check/runner.h"

namespace dorvelnix::host {
namespace {

using conformance::Result;
using namespace std::chrono_literals;

#if defined(_WIN32)
// Only the missing library's name in the last test is built from this, so that it has the form the
// platform gives its own libraries.
#define DORVELNIX_LIBRARY_SUFFIX ".dll"
#else
#define DORVELNIX_LIBRARY_SUFFIX ".so"
#endif

// Runs `write` against a real writer and joins the frames in the order they were sent, which gives
// the bytes a reader would receive from a child. The frames go to a string instead of a pipe, so
// no process is started.
std::string framesOf(const std::function<void(ChildReportWriter &)> &write) {
    std::string bytes;
    // The sink holds `bytes` by reference, so the writer must not be used after this function
    // returns. Here it ends with the function.
    ChildReportWriter writer([&bytes](const std::string &frame) { bytes += frame; });
    write(writer);
    return bytes;
}

TEST(ChildReportFrames, EachKindReadsBackAsWritten) {
    const ChildReport report = readChildReport(framesOf([](ChildReportWriter &child) {
        child.note("first");
        // The length is given because a literal on its own would stop at the NUL and give "p". A
        // fact's value has to come back with all three bytes, so the reader cannot treat a NUL
        // inside it as the end.
        child.fact("device-type", std::string("p\0n", 3));
        child.row("a", Result::passed());
        child.note("second");
        child.row("b", Result::finding("why\nand more"));
        child.row("c", Result::notObserved("cannot watch"));
        child.done();
    }));
    EXPECT_FALSE(report.garbled);
    EXPECT_TRUE(report.done);
    EXPECT_FALSE(report.toolFailure.has_value());
    // Two notes were sent, and the later one replaces the earlier. A report keeps the last thing
    // the child said it was doing, which is what a crash or a hang is later explained with.
    EXPECT_EQ(report.note, "second");
    EXPECT_EQ(report.facts.at("device-type"), std::string("p\0n", 3));
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_EQ(report.rows[0].id, "a");
    EXPECT_EQ(report.rows[0].result.kind(), Result::Kind::Passed);
    EXPECT_EQ(report.rows[1].id, "b");
    EXPECT_EQ(report.rows[1].result.kind(), Result::Kind::Finding);
    EXPECT_EQ(report.rows[1].result.words(), "why\nand more");
    EXPECT_EQ(report.rows[2].id, "c");
    EXPECT_EQ(report.rows[2].result.kind(), Result::Kind::NotObserved);
    EXPECT_EQ(report.rows[2].result.words(), "cannot watch");

    const ChildReport failed = readChildReport(framesOf([](ChildReportWriter &child) {
        child.toolFailed("no memory");
        child.done();
    }));
    // The comparison is with an optional, so a missing failure fails this check instead of being
    // read through an empty value.
    EXPECT_EQ(failed.toolFailure, std::optional<std::string>("no memory"));
}

TEST(ChildReportFrames, AVerdictIsCutAtItsLongest) {
    const ChildReport report = readChildReport(framesOf([](ChildReportWriter &child) {
        // Ten bytes over the limit, so the size read back can equal the limit only if the words
        // were cut, and cut exactly there.
        child.row("a", Result::finding(std::string(kLongestVerdict + 10, 'x')));
        child.done();
    }));
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].result.words().size(), kLongestVerdict);
}

TEST(ChildReportFrames, BytesThatAreNoFrameGarbleTheReport) {
    // A valid report of one passed row and the end frame. It is the base for two of the broken
    // cases and the control that shows the reader does not call everything garbled.
    const std::string good = framesOf([](ChildReportWriter &child) {
        child.row("a", Result::passed());
        child.done();
    });
    // A frame is one letter for its kind, eight digits for the payload's length, then the payload.
    // "P00000001b" is thus a whole frame for row "b", wrong only because it follows the end frame,
    // while "P00000009ab" promises nine bytes and has two.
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
    // No bytes at all is not a garbled report. A child that ended before it wrote anything leaves
    // this, and its verdict must then come from how it ended, not from a charge that the report
    // was written into.
    EXPECT_FALSE(readChildReport("").garbled);
}

// A child that ended by itself with the given status. Tests that need something more, such as
// processes left behind, change the returned copy.
ChildRun exited(int code = 0) {
    ChildRun child;
    child.outcome.ending = Ending::Exited;
    child.exitCode = code;
    return child;
}

// Takes the report through the real writer and reader instead of filling in its fields, so the
// outcome tests below also rely on the two agreeing about the frames.
ChildReport toldOf(const std::function<void(ChildReportWriter &)> &write) {
    return readChildReport(framesOf(write));
}

// First the child's arguments, then the ids of the rows it has to report. An outcome has one entry
// for each of these ids in this order, whatever the child told, which is why the tests can index
// rows by position.
const IsolatedWork kWork{{"observe", "lib"}, {"x", "y", "z"}};

TEST(WorkOutcome, EachRowTakesTheVerdictToldForItsId) {
    // The rows are told as z then x, and y is left out. Matching by position instead of by id
    // would give x the verdict meant for z. The last two arguments are the time limit, which the
    // words for a hang quote, and the time the work took.
    const WorkOutcome outcome = workOutcome(kWork, toldOf([](ChildReportWriter &child) {
                                                child.row("z", Result::notObserved("not here"));
                                                child.row("x", Result::finding("it wrote"));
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
    // Neither the end frame nor the exit status 0 makes up for a missing row. A row nobody told of
    // must not count as passed, so it is reported as a crash.
    EXPECT_EQ(outcome.rows[1].why, "exited with status 0 before reporting");
    EXPECT_EQ(outcome.rows[2].ending, Ending::NotObserved);
    EXPECT_EQ(outcome.rows[2].why, "not here");
    // Not observed is neither a failure nor a pass. Code that asks for `passed()` must not take it
    // for success.
    EXPECT_FALSE(outcome.rows[2].passed());
    EXPECT_EQ(outcome.facts.at("k"), "v");
    EXPECT_EQ(outcome.leftProcesses, 0U);

    const WorkOutcome passed = workOutcome({{"scenario"}, {"x"}}, toldOf([](ChildReportWriter &child) {
                                               child.row("x", Result::passed());
                                               child.done();
                                           }),
                                           exited(), 1s, 0ms);
    EXPECT_TRUE(passed.rows[0].passed());
}

TEST(WorkOutcome, AFailureFrameWithoutAReasonStillFails) {
    // The bytes are spelled out here: a payload of two bytes, the id "x" and the NUL that parts it
    // from the reason, with no reason after it. The row must still fail, with words of its own so
    // that the failure is not shown blank.
    const WorkOutcome outcome = workOutcome(
        {{"scenario"}, {"x"}}, readChildReport("F00000002x" + std::string(1, '\0')), exited(), 1s, 0ms);
    EXPECT_EQ(outcome.rows[0].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[0].why, "failed, and did not say why");
}

TEST(WorkOutcome, HowTheChildEndedOverridesWhatItTold) {
    // The end frame is left out on purpose. With it, the crash below would count as one that came
    // after the work was done, which has other words and keeps what was told.
    const ChildReport told = toldOf([](ChildReportWriter &child) {
        child.row("x", Result::passed());
        child.note("in readPin");
    });
    ChildRun crashed;
    crashed.outcome = {Ending::Crashed, "signal 11"};
    ChildRun hung;
    hung.outcome.ending = Ending::Hung;
    ChildRun interrupted;
    interrupted.outcome.ending = Ending::Interrupted;
    ChildRun unstarted;
    unstarted.outcome = {Ending::ToolFailed, "no such file"};
    struct Case {
        ChildRun child;
        Ending ending;
        std::string why;
    };
    // A crash and a hang carry the child's last note as "during:", since it tells where the
    // plug-in was. An interruption and a failed start do not, although `told` holds a note in
    // these cases too. The 2 s in the words for the hang is the limit passed to `workOutcome`
    // below.
    const Case cases[] = {
        {crashed, Ending::Crashed, "crashed with signal 11\nduring: in readPin"},
        {hung, Ending::Hung,
         "did not finish within 2 s of its last progress (hung; ended)\nduring: in readPin"},
        {interrupted, Ending::Interrupted, "check was interrupted"},
        {unstarted, Ending::ToolFailed, "cannot start a child process: no such file"},
    };
    for (const Case &c : cases) {
        // The report has a pass for x and nothing for y, yet both rows must come out alike. That
        // shows the child's ending outweighs a pass it had already told.
        const WorkOutcome outcome = workOutcome({{"scenario"}, {"x", "y"}}, told, c.child, 2s, 0ms);
        for (const Outcome &row : outcome.rows) {
            EXPECT_EQ(row.ending, c.ending) << c.why;
            EXPECT_EQ(row.why, c.why);
        }
    }
    // A child that exited believes the rows it told; the others are
    // reported by how it exited.
    const WorkOutcome early = workOutcome({{"scenario"}, {"x", "y"}}, told, exited(3), 2s, 0ms);
    // The same report as above, but now the child exited, so the pass told for x stands even
    // though the status is 3 and no end frame came. Only y takes the status as its reason.
    EXPECT_TRUE(early.rows[0].passed());
    EXPECT_EQ(early.rows[1].ending, Ending::Crashed);
    EXPECT_EQ(early.rows[1].why, "exited with status 3 before reporting\nduring: in readPin");
    // Rows told before the report was written into are not believed.
    ChildReport garbled = toldOf([](ChildReportWriter &child) { child.row("x", Result::passed()); });
    // The flag is set by hand so that the report still holds a pass for x. Reading broken bytes
    // could lose the row, and the test would then not show that the flag alone is enough to reject
    // it.
    garbled.garbled = true;
    const WorkOutcome written = workOutcome({{"scenario"}, {"x"}}, garbled, exited(), 1s, 0ms);
    EXPECT_EQ(written.rows[0].ending, Ending::Crashed);
    EXPECT_EQ(written.rows[0].why, "wrote into the report of its result");
    // The checker's own failure, told by the child.
    const WorkOutcome tool = workOutcome(
        {{"scenario"}, {"x"}}, toldOf([](ChildReportWriter &child) { child.toolFailed("cannot read"); }),
        exited(), 1s, 0ms);
    // The exit status is 0 and x was never told, which would otherwise read as a crash before
    // reporting. The tool's own failure has to win, or the plug-in would be blamed for it.
    EXPECT_EQ(tool.rows[0].ending, Ending::ToolFailed);
    EXPECT_EQ(tool.rows[0].why, "cannot read");
}

// What a row says of the processes its child left behind.
const std::string kThreeLeft =
    "it left 3 processes behind once done (running, or ended and never waited for), which check ended: a "
    "plug-in starts no process";
// The wording for one process differs from the wording for a number of them. The probe tests use
// this text as a row's whole reason, so it has to match what the code under test writes, to the
// letter.
const std::string kOneLeft =
    "it left a process behind once done (running, or ended and never waited for), which check ended: a "
    "plug-in starts no process";

// A child that told everything and then crashed as it exited: what it told
// stands, and every row fails as a crash, saying so; one that crashed before
// it was done is only a crash.
TEST(WorkOutcome, ACrashAfterTheWorkWasToldFailsEveryRowAndKeepsWhatWasTold) {
    ChildRun crashed;
    crashed.outcome = {Ending::Crashed, "signal 11 (Segmentation fault)"};
    const std::string atExit =
        "its work done, the child crashed with signal 11 (Segmentation fault) as it exited: something the "
        "plug-in left behind (an exit handler, a thread-local destructor) ran once the plug-in was gone";
    // The three rows cover a pass, a finding and a row not observed, so the test sees what the
    // crash does to each. The end frame is what makes this a crash at exit.
    const WorkOutcome done = workOutcome(kWork, toldOf([](ChildReportWriter &told) {
                                             told.row("x", Result::passed());
                                             told.row("y", Result::finding("wrong"));
                                             told.row("z", Result::notObserved("not here"));
                                             told.done();
                                         }),
                                         crashed, 1s, 0ms);
    ASSERT_EQ(done.rows.size(), 3U);
    for (const Outcome &row : done.rows) {
        EXPECT_EQ(row.ending, Ending::Crashed);
    }
    // A pass has no words, so the crash stands alone without an empty line before it. The other
    // two rows keep their own words first and the crash follows on a new line, so neither reason
    // hides the other.
    EXPECT_EQ(done.rows[0].why, atExit);
    EXPECT_EQ(done.rows[1].why, "wrong\n" + atExit);
    EXPECT_EQ(done.rows[2].why, "not here\n" + atExit);
    // The bare reason is kept apart from the rows' words, so it can be used without picking it out
    // of the longer sentence. It stays empty for a crash that came before the end frame, as the
    // second half checks.
    EXPECT_EQ(done.crashAtExit, crashed.outcome.why);

    // The same crash, but the child told one pass and no end frame. The pass is dropped and the
    // reason is the plain crash, because the work was cut off.
    const WorkOutcome cut = workOutcome(
        kWork, toldOf([](ChildReportWriter &told) { told.row("x", Result::passed()); }), crashed, 1s, 0ms);
    EXPECT_EQ(cut.rows[0].ending, Ending::Crashed);
    EXPECT_EQ(cut.rows[0].why, "crashed with signal 11 (Segmentation fault)");
    EXPECT_TRUE(cut.crashAtExit.empty());
}

TEST(WorkOutcome, AProcessLeftBehindFailsEveryRowButTheToolsOwnFailure) {
    ChildRun child = exited();
    // Everything else about this child is in order: it exits with status 0 and tells all its rows.
    // The count alone has to turn the rows into failures.
    child.leftProcesses = 3;
    const WorkOutcome outcome = workOutcome(kWork, toldOf([](ChildReportWriter &told) {
                                                told.row("x", Result::passed());
                                                told.row("y", Result::finding("wrong"));
                                                told.row("z", Result::notObserved("not here"));
                                                told.done();
                                            }),
                                            child, 1s, 0ms);
    EXPECT_EQ(outcome.leftProcesses, 3U);
    EXPECT_EQ(outcome.rows[0].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[0].why, kThreeLeft);
    EXPECT_EQ(outcome.rows[1].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[1].why, "wrong\n" + kThreeLeft);
    // A row that was not observed becomes a failure as well. If it stayed as it was, a plug-in
    // that starts processes could get through with nothing failing.
    EXPECT_EQ(outcome.rows[2].ending, Ending::Failed);
    EXPECT_EQ(outcome.rows[2].why, "not here\n" + kThreeLeft);

    // The same child with three processes left, but the tool itself failed. The row keeps that
    // ending and its words get nothing about processes, since a failure of the tool says nothing
    // about the plug-in.
    const WorkOutcome tool =
        workOutcome({{"scenario"}, {"x"}},
                    toldOf([](ChildReportWriter &told) { told.toolFailed("cannot read"); }), child, 1s, 0ms);
    EXPECT_EQ(tool.rows[0].ending, Ending::ToolFailed);
    EXPECT_EQ(tool.rows[0].why, "cannot read");
}

// Zeros at the end of the fraction are dropped, so 250 ms gives 0.25 and not 0.250, and a whole
// number has no point. Zeros after the point must stay: 1005 ms is 1.005, not 1.5.
TEST(Seconds, WholeAndFractional) {
    EXPECT_EQ(seconds(10s), "10 s");
    EXPECT_EQ(seconds(250ms), "0.25 s");
    EXPECT_EQ(seconds(1005ms), "1.005 s");
}

// A report on one plug-in with one run of each row in `endings`.
CheckReport reportOf(const std::vector<Ending> &endings,
                     const std::map<std::string, std::string> &expected = {}) {
    // The row at index i has the id "row/i" and its one run has the ending at i, so a test can
    // name a row in `expected` by the position of its ending.
    CheckReport report;
    report.program = "dorvelnix-host";
    report.expected.file = "known.txt";
    report.expected.reasons = expected;
    PluginCheck plugin{"lib.so", "\"pin\"", std::nullopt, {}, endings.size()};
    for (std::size_t i = 0; i < endings.size(); ++i) {
        report.rows.push_back({"row/" + std::to_string(i),
                               conformance::Clause::Modes,
                               "does " + std::to_string(i),
                               {"scenario"}});
        // The run points to its row by index, so the rows and the runs must be added in step.
        // Endings other than a pass get the reason "because", which the output tests look for.
        plugin.runs.push_back({i, 1, {endings[i], endings[i] == Ending::Passed ? "" : "because"}});
    }
    // The report gets a copy, so the runs have to be complete before this. Tests that change the
    // plug-in afterwards must do it through `report.plugins`.
    report.plugins.push_back(plugin);
    return report;
}

TEST(CheckVerdict, EachEndingAndExpectationGivesItsVerdict) {
    const std::vector<Ending> endings = {Ending::Passed, Ending::Failed,      Ending::Crashed,
                                         Ending::Hung,   Ending::NotObserved, Ending::Passed,
                                         Ending::Failed, Ending::NotObserved};
    // The last three rows are listed as expected to fail, and they pass, fail and go unobserved in
    // that order. A listing must turn a pass into a fault and a failure into an accepted one, but
    // it says nothing about a row that was not observed.
    const CheckReport report =
        reportOf(endings, {{"row/5", "known"}, {"row/6", "known"}, {"row/7", "known"}});
    // Crashed and hung both become the verdict Failed. The ending itself is not lost: the JUnit
    // report below still gives "hung" as the type of its failure.
    const std::vector<Ending> wanted = {Ending::Passed,          Ending::Failed,      Ending::Failed,
                                        Ending::Failed,          Ending::NotObserved, Ending::UnexpectedPass,
                                        Ending::ExpectedFailure, Ending::NotObserved};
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
    // Several fragments run on into the start of the next row. This way they also check that
    // nothing is printed in between: "PASS  row/0" is followed at once by "FAIL  row/1", so a pass
    // gets no reason, clause or reproduce line.
    for (const char *line :
         {"PASS  row/0  does 0\nFAIL  row/1",
          "FAIL  row/1  does 1\n      because\n      clause C-MODES: readPin sends 0x82 in modes 1 and 11 "
          "and 0x81 in modes 2 and 22,",
          " follow in every mode.\n      reproduce: dorvelnix-host check --filter row/1 -- ",
          "SKIP  row/4  does 4\n      not observed: because\nXPASS ",
          "XPASS row/5  does 5\n      passed, but known.txt lists it as expected to fail: known\nXFAIL ",
          "XFAIL row/6  does 6\n      expected to fail (known.txt): known\n      because\n      "
          "clause C-MODES: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    const std::string json = jsonReport(report);
    EXPECT_NE(json.find("\"exitCode\": 1, "), std::string::npos) << json;
    // These totals sort by whether the check is satisfied. Passed is row 0 and the expected
    // failure in row 6, failed is rows 1, 2, 3 and 5, and not observed is rows 4 and 7, which adds
    // up to 8.
    EXPECT_NE(json.find("\"passed\": 2, \"failed\": 4, \"notObserved\": 2, "), std::string::npos) << json;
    // A null `expectedToFail` makes this row 4, since row 7 is listed. It is not passed, yet it
    // has no reproduce line either, because there is no failure to bring back.
    EXPECT_NE(json.find("\"verdict\": \"not-observed\", \"passed\": false, \"outcome\": \"not-observed\", "
                        "\"why\": \"because\", \"expectedToFail\": null, \"reproduce\": null"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"verdict\": \"unexpected-pass\""), std::string::npos) << json;
    const std::string xml = junitReport(report);
    // JUnit has no result for an expected failure, so row 6 counts as skipped along with rows 4
    // and 7, which makes 3. The unexpected pass in row 5 has to be written as a failure, or a
    // reader of the file would see a clean suite while the exit code is 1.
    EXPECT_NE(xml.find("tests=\"8\" failures=\"4\" errors=\"0\" skipped=\"3\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure type=\"unexpected-pass\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure type=\"hung\""), std::string::npos) << xml;
}

// A test suite takes the wall time its plug-in's check took, not the sum of
// its rows, which run several at once; a failure's message is its verdict
// line as the text shows it, made safe once.
TEST(CheckVerdict, JunitSuiteTimeIsTheWallTimeAndAMessageTheVerdictLine) {
    CheckReport report = reportOf({Ending::Failed, Ending::Failed, Ending::Passed});
    // A reference, since the changes below have to reach the report that is written out.
    PluginCheck &plugin = report.plugins.front();
    // The plug-in took 1.234 s while its three rows took 5 s each. A suite time added up from the
    // rows would read 15.000, so the two cannot be confused.
    plugin.took = 1234ms;
    for (RowRun &run : plugin.runs) {
        run.outcome.took = 5s;
    }
    // The backslash is doubled in the source, so the string holds the four characters \x1b and no
    // escape character. It stands for words already made safe, and a second pass over them would
    // show up as another backslash.
    plugin.runs[1].outcome.why = "exports [addDevice, \\x1b[1A <b>]\nin the file";
    const std::string xml = junitReport(report);
    EXPECT_NE(xml.find("skipped=\"0\" time=\"1.234\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"check\" name=\"row/0\" time=\"5.000\">"), std::string::npos)
        << xml;
    const std::string text = textRows(report, plugin);
    EXPECT_NE(text.find("      exports [addDevice, \\x1b[1A <b>]\n      in the file\n"), std::string::npos)
        << text;
    // The message holds just the first line of the reason; the text output above shows both, each
    // indented. The angle brackets are escaped for XML, and the backslash comes through unchanged.
    EXPECT_NE(xml.find("message=\"exports [addDevice, \\x1b[1A &lt;b&gt;]\">"), std::string::npos) << xml;
}

TEST(CheckVerdict, OnlyWhatFailsTheCheckIsShownWithOnlyFailed) {
    // Row 3 fails and row 4 passes, and both are listed. A filter that looked at the endings would
    // show row 3 and hide row 4, while the verdicts require the opposite.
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
    // A row that was not observed does not fail the check, so this plug-in gives the same exit
    // code as one with nothing but passes.
    const CheckReport passing = reportOf({Ending::Passed, Ending::NotObserved});
    EXPECT_EQ(passing.exitCode(), kExitOk);
    EXPECT_EQ(passing.failing(passing.plugins.front()), 0u);

    CheckReport several = reportOf({Ending::Passed});
    several.plugins.push_back(reportOf({Ending::Failed}).plugins.front());
    EXPECT_EQ(several.exitCode(), kExitCheckFailed);
    // This plug-in comes third, after one with a failed row and before one that hung. Its code
    // must win over both: over the earlier failed row because being unable to check weighs more,
    // and over the hang because it comes first.
    PluginCheck unloadable{"other.so", {}, Failure{kExitNoAddDevice, "no addDevice"}, {}, 1};
    several.plugins.push_back(unloadable);
    PluginCheck hung{"third.so", {}, Failure{kExitPluginHung, "hung"}, {}, 1};
    several.plugins.push_back(hung);
    EXPECT_EQ(several.exitCode(several.plugins[2]), kExitNoAddDevice);
    EXPECT_EQ(several.exitCode(), kExitNoAddDevice);
    // Only the rows its file shows ran, and passed: still not checked.
    PluginCheck partly = reportOf({Ending::Passed}).plugins.front();
    // Its one run passed, so a code worked out from the runs alone would be success. The failure
    // of the plug-in itself has to be looked at as well.
    partly.failure = Failure{kExitPluginCrashed, "crashed in addDevice"};
    CheckReport one = reportOf({});
    one.plugins = {partly};
    EXPECT_EQ(one.exitCode(), kExitPluginCrashed);
}

TEST(CheckVerdict, OnlyASeededRowsReproduceLineCarriesTheSeed) {
    CheckReport report = reportOf({Ending::Failed, Ending::Failed});
    report.rows[1].seeded = true;
    report.seed = 7;
    // The options are repeated in both lines, between the filter and the seed. They are needed to
    // run the row again under the same conditions, whether or not it uses the seed.
    report.reproduceOptions = {"--sessions", "512"};
    const PluginCheck &plugin = report.plugins.front();
    const std::string fixed = report.reproduce(plugin, plugin.runs[0]);
    const std::string seeded = report.reproduce(plugin, plugin.runs[1]);
    // `rfind` with position 0 looks at the start of the string and nowhere else, so this asks
    // whether the line begins with these words. What follows the "--" is left open.
    EXPECT_EQ(fixed.rfind("dorvelnix-host check --filter row/0 --sessions 512 -- ", 0), 0u) << fixed;
    EXPECT_EQ(seeded.rfind("dorvelnix-host check --filter row/1 --sessions 512 --seed 7 -- ", 0), 0u)
        << seeded;
}

// A plan of rows with work, and one judged from the file, run twice.
CheckPlan twoRoundPlan() {
    // The first row has no work and so needs no child. The two watched rows have equal work and
    // are to share one child, while the scenario has a child to itself.
    std::vector<CheckRow> rows = {
        {"file/row", conformance::Clause::Export, "from the file", {}},
        {"one/row", conformance::Clause::Export, "a scenario", {"scenario", "one/row"}},
        {"watched/a", conformance::Clause::Export, "observed", {"observe"}},
        {"watched/b", conformance::Clause::Export, "observed", {"observe"}},
    };
    return planCheck(rows, {}, {}, 2, 1);
}

TEST(CheckRuns, EachWorkRunsOncePerRepetitionForAllItsRows) {
    const CheckPlan plan = twoRoundPlan();
    const PlannedWorks planned = plannedWorks(plan, "lib.so", {1, 10s});
    ASSERT_EQ(planned.works.size(), 4u);  // the scenario and the observers' child, in each round
    ASSERT_EQ(planned.workOfRun.size(), plan.runs.size());
    // Each run is checked against its own row, so a run that points to another row's work is found
    // even when the number of works is right.
    for (std::size_t r = 0; r < plan.runs.size(); ++r) {
        const CheckRow &row = plan.rows[plan.runs[r].row];
        if (row.work.empty()) {
            EXPECT_FALSE(planned.workOfRun[r].has_value());
            continue;
        }
        const IsolatedWork &work = planned.works.at(*planned.workOfRun[r]);
        EXPECT_EQ(work.arguments.front(), row.work.front());
        // The rows' own work does not name a library. Planning puts the path in right after the
        // kind of work, ahead of what else the work has.
        EXPECT_EQ(work.arguments.at(1), "lib.so");
        // A work reports exactly the rows that share it.
        const std::vector<std::string> wanted = row.work.front() == "observe"
                                                    ? std::vector<std::string>{"watched/a", "watched/b"}
                                                    : std::vector<std::string>{"one/row"};
        // The comparison is of whole lists, so an extra row, a missing one or another order fails.
        // A child answers for each id in this list, and one too many would be reported as a crash.
        EXPECT_EQ(work.rows, wanted);
    }
}

TEST(CheckRuns, TheRunsComeInThePlansOrderAndAToolFailureEndsThem) {
    const CheckPlan plan = twoRoundPlan();
    const PlannedWorks planned = plannedWorks(plan, "lib.so", {1, 10s});
    // Outcomes are matched to works by index, as `collectRuns` expects, and the rows inside each
    // follow the ids in the work.
    std::vector<WorkOutcome> outcomes(planned.works.size());
    for (std::size_t i = 0; i < planned.works.size(); ++i) {
        for (const std::string &row : planned.works[i].rows) {
            // Each row's reason is its own id, so the comparison below shows at once if a run was
            // given another row's outcome. Just watched/b fails, which tells it apart from
            // watched/a in the same work.
            outcomes[i].rows.push_back({row == "watched/b" ? Ending::Failed : Ending::Passed, row});
        }
    }
    // The runs judged from the file come in a list of their own, in the plan's order.
    // `collectRuns` has to put them back at their places between the runs that had a child.
    std::vector<RowRun> fromFile;
    for (const PlannedRun &run : plan.runs) {
        if (plan.rows[run.row].work.empty()) {
            fromFile.push_back({run.row, run.repetition, {Ending::Failed, "from the file"}});
        }
    }
    const CollectedRuns all = collectRuns(plan, planned, outcomes, fromFile);
    EXPECT_FALSE(all.failure.has_value());
    // An assertion that stops the test, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(all.runs.size(), plan.runs.size());
    for (std::size_t r = 0; r < plan.runs.size(); ++r) {
        const std::string &id = plan.rows[plan.runs[r].row].id;
        EXPECT_EQ(all.runs[r].row, plan.runs[r].row);
        EXPECT_EQ(all.runs[r].repetition, plan.runs[r].repetition);
        EXPECT_EQ(all.runs[r].outcome.why, id == "file/row" ? "from the file" : id) << id;
        EXPECT_EQ(all.runs[r].outcome.passed(), id == "one/row" || id == "watched/a") << id;
    }

    // A run the tool was interrupted in is not reported...
    std::vector<WorkOutcome> interrupted = outcomes;
    // One row of one work is marked, and exactly one run must go missing. The rest of what was
    // finished before the interruption is still reported.
    interrupted[0].rows[0].ending = Ending::Interrupted;
    EXPECT_EQ(collectRuns(plan, planned, interrupted, fromFile).runs.size(), plan.runs.size() - 1);
    // ...and the checker's own failure ends every run.
    std::vector<WorkOutcome> failing = outcomes;
    // The failure is in the second work, after the first one's results are in. These are dropped
    // too: the runs come back empty and the failure stands in their place.
    failing[1].rows[0] = {Ending::ToolFailed, "no memory"};
    const CollectedRuns ended = collectRuns(plan, planned, failing, fromFile);
    EXPECT_TRUE(ended.runs.empty());
    ASSERT_TRUE(ended.failure.has_value());
    EXPECT_EQ(ended.failure->code, kExitToolFailed);
    EXPECT_EQ(ended.failure->message, "cannot go on: no memory");
}

// The outcome of a probe with a single row. The number of processes left is set apart from the
// reason, so that a test can make the two disagree.
WorkOutcome probeOutcome(Ending ending, const std::string &why, std::uint32_t leftProcesses) {
    WorkOutcome outcome;
    outcome.rows.push_back({ending, why});
    outcome.facts[kRecordFact] = "";
    outcome.leftProcesses = leftProcesses;
    return outcome;
}

TEST(ProbeResult, AProcessLeftBehindIsNoReasonToStopButDoesNotHideAnotherFault) {
    // The probe passed but for the process: the check goes on.
    WorkOutcome left = probeOutcome(Ending::Failed, kOneLeft, 1);
    left.facts[kDeviceTypeFact] = "pin";
    const ProbeResult goesOn = probeResult("lib.so", left);
    EXPECT_FALSE(goesOn.failure.has_value());
    // The device type comes back in quotes, although the fact was told without them.
    EXPECT_EQ(goesOn.deviceType, "\"pin\"");
    // A null record is still one, process or not.
    const ProbeResult null =
        probeResult("lib.so", probeOutcome(Ending::Failed, std::string(kNullRecord) + "\n" + kOneLeft, 1));
    ASSERT_TRUE(null.failure.has_value());
    EXPECT_EQ(null.failure->code, kExitNoRecord);
    // The same words from a child that left nothing are the child's own.
    const ProbeResult told = probeResult("lib.so", probeOutcome(Ending::Failed, kOneLeft, 0));
    ASSERT_TRUE(told.failure.has_value());
    EXPECT_EQ(told.failure->code, kExitPluginCrashed);
}

// The observers' child, run here: this test program carries none of the
// wrappers, so on Linux every row is not observed, with the reason; on
// Windows the DLL's imports are watched all the same. A library that cannot
// be used fails every row with the reason.
TEST(ObservingChild, ReportsEveryObserverRow) {
    // The work runs in this process, with its frames gathered in a string. A failed assertion
    // inside leaves just the inner function, so the report is still read and the checks after it
    // still run.
    const auto observe = [](const std::string &path) {
        return toldOf([&path](ChildReportWriter &writer) {
            ASSERT_TRUE(runWork({kObserveWork, path}, writer));
        });
    };
    const ChildReport ours = observe(DORVELNIX_PLUGIN_PATH);
    EXPECT_TRUE(ours.done);
    // This must hold before the loop, which reads as many rows as the observers have. The ids are
    // then compared in order, so a row left out or moved is noticed.
    ASSERT_EQ(ours.rows.size(), observers::kRowCount);
    for (std::size_t i = 0; i < observers::kRowCount; ++i) {
        EXPECT_EQ(ours.rows[i].id, observers::kRows[i].id);
#if defined(_WIN32)
        EXPECT_EQ(ours.rows[i].result.kind(), Result::Kind::Passed)
            << ours.rows[i].id << ": " << ours.rows[i].result.words();
#else
        EXPECT_EQ(ours.rows[i].result.kind(), Result::Kind::NotObserved) << ours.rows[i].id;
        // A row that could not be watched has to say why, because its words are all the user gets
        // to see about it.
        EXPECT_FALSE(ours.rows[i].result.words().empty()) << ours.rows[i].id;
#endif
    }
    const ChildReport missing = observe("no-such-library" DORVELNIX_LIBRARY_SUFFIX);
    ASSERT_EQ(missing.rows.size(), observers::kRowCount);
    // The child must still report all its rows when the library cannot be loaded. With none told,
    // the reason would be lost and the rows would read as a child that exited before reporting.
    for (const ChildRow &row : missing.rows) {
        EXPECT_EQ(row.result.kind(), Result::Kind::Finding) << row.id;
        // The name was given without a directory, and the message shows it with "./" in front, so
        // a bare name is taken as a file in the current directory and not left to the system's
        // library search.
        EXPECT_NE(row.result.words().find("cannot use ./no-such-library"), std::string::npos)
            << row.result.words();
    }
}

}  // namespace
}  // namespace dorvelnix::host
