// Children as check starts them: output collected, exit status, crash and
// hang told apart, arguments passed through unchanged; what a child leaves
// behind ended with it and never waited for, nor a writer beyond its reach;
// the memory limit; check's interruption ending the child.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/process/child_process.h"
#include "host/process/interruption.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace dorvelnix::host {
namespace {

using End = Ending;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildRun helper(const std::vector<std::string> &arguments, std::chrono::milliseconds limit = 20s,
                std::uint64_t memory = 0) {
    return runChild(DORVELNIX_CHILD_HELPER_PATH, arguments, ChildLimits{limit, memory});
}

std::string plain(std::string output) {
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    return output;
}

// The limit is the silence a child may keep: one that goes on reporting
// runs past it (here three times over), however slow the machine.
TEST(ChildProcessTest, AChildThatGoesOnReportingRunsPastTheLimit) {
    const ChildRun outcome = helper({"report", "150", "20"}, 1s);
    EXPECT_EQ(outcome.outcome.ending, End::Exited) << outcome.outcome.why;
    EXPECT_NE(plain(outcome.output).find("report 149\n"), std::string::npos);
}

TEST(ChildProcessTest, PassesEveryArgumentThroughUnchanged) {
    const std::vector<std::string> awkward = {"plain",      "two words",       "",         "a \"quote\"",
                                              "trailing\\", "back\\\\\"slash", "tab\there"};
    std::vector<std::string> arguments = {"echo"};
    arguments.insert(arguments.end(), awkward.begin(), awkward.end());
    const ChildRun outcome = helper(arguments);
    ASSERT_EQ(outcome.outcome.ending, End::Exited) << outcome.outcome.why;
    std::string expected;
    for (const std::string &argument : awkward) {
        expected += argument + "\n";
    }
    EXPECT_EQ(plain(outcome.output), expected);
    EXPECT_EQ(outcome.leftProcesses, 0U);
}

TEST(ChildProcessTest, TellsExitCrashHangAndAMissingProgramApart) {
    const ChildRun exited = helper({"exit", "3"});
    EXPECT_EQ(exited.outcome.ending, End::Exited);
    EXPECT_EQ(exited.exitCode, 3);
    EXPECT_NE(exited.output.find("exiting"), std::string::npos);

    const ChildRun crashed = helper({"crash"});
    ASSERT_EQ(crashed.outcome.ending, End::Crashed);
#ifdef _WIN32
    EXPECT_EQ(crashed.crashCode, 0xC0000005U);
    EXPECT_EQ(crashed.outcome.why, "exception 0xC0000005 (access violation)");
#else
    EXPECT_EQ(crashed.crashCode, 11U);
    EXPECT_EQ(crashed.outcome.why.rfind("signal 11 (", 0), 0U) << crashed.outcome.why;
#endif

    const auto started = Clock::now();
    const ChildRun hung = helper({"hang"}, 300ms);
    EXPECT_EQ(hung.outcome.ending, End::Hung);
    EXPECT_LT(Clock::now() - started, 10s);

    const ChildRun missing = runChild(std::string(DORVELNIX_CHILD_HELPER_PATH) + ".missing", {}, {20s});
    EXPECT_EQ(missing.outcome.ending, End::ToolFailed);
    EXPECT_NE(missing.outcome.why.find("cannot start"), std::string::npos) << missing.outcome.why;
}

// A process the child left behind, holding the child's output open, is
// ended with it: the child's end is not waited for past its own.
TEST(ChildProcessTest, WhatAChildLeavesBehindEndsWithItAndIsNotWaitedFor) {
    const auto started = Clock::now();
    const ChildRun outcome = helper({"orphan"}, 20s);
    EXPECT_EQ(outcome.outcome.ending, End::Exited) << outcome.outcome.why;
    EXPECT_EQ(plain(outcome.output), "parent done\n");
    EXPECT_EQ(outcome.leftProcesses, 1U);
    EXPECT_LT(Clock::now() - started, 15s);
}

// A writer beyond that reach (a handle lent to a process outside the job, a
// process in a session of its own) keeps the pipe's end from coming: what
// the child wrote is taken all the same, and its end is not waited for.
TEST(ChildProcessTest, AWriterBeyondTheChildsLeftoversIsNotWaitedFor) {
#if defined(_WIN32)
    const std::string self = std::to_string(GetCurrentProcessId());
#else
    const std::string self = std::to_string(getpid());
#endif
    const auto started = Clock::now();
    const ChildRun outcome = helper({"lend", self}, 20s);
    const auto took = Clock::now() - started;
    const std::string output = plain(outcome.output);
    ASSERT_EQ(output.rfind("lent ", 0), 0U) << output << outcome.outcome.why;
    const unsigned long long holder = std::stoull(output.substr(5));
    ASSERT_NE(holder, 0U) << "the helper found no holder";
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(holder)));
#else
    kill(static_cast<pid_t>(holder), SIGKILL);
#endif
    EXPECT_EQ(outcome.outcome.ending, End::Exited) << outcome.outcome.why;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_LT(took, 15s);
}

TEST(ChildProcessTest, TheMemoryLimitHoldsTheChild) {
    if (!memoryLimitEnforced()) {
        GTEST_SKIP() << "this platform does not enforce a child's memory limit";
    }
    constexpr std::uint64_t kLimit = 64ull << 20;
    EXPECT_EQ(plain(helper({"allocate", "256"}, 20s, kLimit).output), "refused\n");
    EXPECT_EQ(plain(helper({"allocate", "16"}, 20s, kLimit).output), "allocated\n");
}

TEST(ChildProcessTest, AnInterruptionEndsTheChild) {
    catchInterruptions();
    std::thread interrupter([] {
        std::this_thread::sleep_for(300ms);
        interrupt(kSignalTerminate);
    });
    const auto started = Clock::now();
    const ChildRun outcome = helper({"hang"}, 60s);
    interrupter.join();
    EXPECT_EQ(outcome.outcome.ending, End::Interrupted);
    EXPECT_LT(Clock::now() - started, 30s);
}

TEST(ChildProcessTest, ShellWordsReadBackAsTheArgument) {
#if defined(_WIN32)
    EXPECT_EQ(shellWord("C:\\plain\\path.dll"), "C:\\plain\\path.dll");
    EXPECT_EQ(shellWord("two words"), "\"two words\"");
    EXPECT_EQ(shellWord(""), "\"\"");
#else
    EXPECT_EQ(shellWord("/plain/path.so"), "/plain/path.so");
    EXPECT_EQ(shellWord("two words"), "'two words'");
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(shellWord(""), "''");
#endif
}

}  // namespace
}  // namespace dorvelnix::host
