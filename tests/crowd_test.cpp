// The crowd of host threads the contention scenarios release on a plug-in:
// each round runs on the calling thread, on the same kept threads every
// round, and on fresh threads that are none of those.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "conformance/threads/crowd.h"

namespace dorvelnix::conformance {
namespace {

TEST(ConcurrentCrowd, EachRoundRunsOnTheCallerTheKeptThreadsAndFreshOnes) {
    constexpr int kKept = 3;
    constexpr int kFresh = 4;
    Crowd crowd(kKept);
    ASSERT_EQ(crowd.size(kFresh), 1 + kKept + kFresh);
    std::vector<std::thread::id> firstRound;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread::id> ran(static_cast<std::size_t>(crowd.size(kFresh)));
        std::vector<int> times(ran.size());
        crowd.round(kFresh, [&](int thread) {
            ran.at(static_cast<std::size_t>(thread)) = std::this_thread::get_id();
            ++times.at(static_cast<std::size_t>(thread));
        });
        EXPECT_EQ(std::set<int>(times.begin(), times.end()), std::set<int>{1}) << "round " << round;
        EXPECT_EQ(ran[0], std::this_thread::get_id());
        EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), ran.size());
        if (round == 0) {
            firstRound = ran;
            continue;
        }
        for (int t = 1; t <= kKept; ++t) {
            EXPECT_EQ(ran[static_cast<std::size_t>(t)], firstRound[static_cast<std::size_t>(t)])
                << "kept thread " << t << " in round " << round;
        }
    }
}

// A round of none but the caller and the kept threads, and one after it
// with fresh threads again.
TEST(ConcurrentCrowd, RoundsWithAndWithoutFreshThreads) {
    Crowd crowd(2);
    std::mutex mutex;
    std::multiset<int> ran;
    for (const int fresh : {0, 3, 0}) {
        crowd.round(fresh, [&](int thread) {
            const std::lock_guard<std::mutex> lock(mutex);
            ran.insert(thread);
        });
    }
    EXPECT_EQ(ran, (std::multiset<int>{0, 1, 2, 0, 1, 2, 3, 4, 5, 0, 1, 2}));
}

}  // namespace
}  // namespace dorvelnix::conformance
