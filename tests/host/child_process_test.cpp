// Children as check starts them: output collected, exit status, crash and
// hang told apart, and arguments passed through unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/child_process.h"

namespace dorvelnix::host {
namespace {

using End = ChildOutcome::End;
using namespace std::chrono_literals;

ChildOutcome helper(const std::vector<std::string> &arguments, std::chrono::milliseconds limit = 20s) {
    return runChild(DORVELNIX_CHILD_HELPER_PATH, arguments, limit);
}

TEST(ChildProcessTest, PassesEveryArgumentThroughUnchanged) {
    const std::vector<std::string> awkward = {"plain",      "two words",       "",         "a \"quote\"",
                                              "trailing\\", "back\\\\\"slash", "tab\there"};
    std::vector<std::string> arguments = {"echo"};
    arguments.insert(arguments.end(), awkward.begin(), awkward.end());
    const ChildOutcome outcome = helper(arguments);
    ASSERT_EQ(outcome.end, End::Exited) << outcome.crash;
    std::string expected;
    for (const std::string &argument : awkward) {
        expected += argument + "\n";
    }
    std::string output = outcome.output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(output, expected);
}

TEST(ChildProcessTest, TellsExitCrashHangAndAMissingProgramApart) {
    const ChildOutcome exited = helper({"exit", "3"});
    EXPECT_EQ(exited.end, End::Exited);
    EXPECT_EQ(exited.exitCode, 3);
    EXPECT_NE(exited.output.find("exiting"), std::string::npos);

    const ChildOutcome crashed = helper({"crash"});
    ASSERT_EQ(crashed.end, End::Crashed);
#ifdef _WIN32
    EXPECT_EQ(crashed.crashCode, 0xC0000005U);
    EXPECT_EQ(crashed.crash, "exception 0xC0000005 (access violation)");
#else
    EXPECT_EQ(crashed.crashCode, 11U);
    EXPECT_EQ(crashed.crash.rfind("signal 11 (", 0), 0U) << crashed.crash;
#endif

    const auto started = std::chrono::steady_clock::now();
    const ChildOutcome hung = helper({"hang"}, 300ms);
    EXPECT_EQ(hung.end, End::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    const ChildOutcome missing = runChild(std::string(DORVELNIX_CHILD_HELPER_PATH) + ".missing", {}, 20s);
    EXPECT_EQ(missing.end, End::CouldNotStart);
    EXPECT_NE(missing.crash.find("cannot start"), std::string::npos) << missing.crash;
}

}  // namespace
}  // namespace dorvelnix::host
