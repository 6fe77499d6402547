// The host's threads released on the library all at once, round after round,
// from every kind of thread a host calls it from: its first thread, threads
// it started before the library was loaded and kept, and threads started for
// one round that end with it, so that the next round's replace them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dorvelnix::conformance {

class Crowd {
public:
    // Starts the `kept` threads, which live through every round.
    explicit Crowd(int kept);
    ~Crowd();
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    // How many threads a round with `fresh` new threads has.
    int size(int fresh) const { return 1 + kept_ + fresh; }

    // Runs task(t) on size(fresh) threads at once and returns when every one
    // has returned: t = 0 is the calling thread, 1 to kept the kept threads,
    // the rest threads started now (after whatever the caller did before)
    // and ended before this returns. No thread starts its task before all
    // are ready: they wait at a barrier and go together.
    void round(int fresh, const std::function<void(int thread)> &task);

private:
    void serve(int thread);
    void arriveAndWait();

    const int kept_;
    std::vector<std::thread> keptThreads_;

    std::mutex mutex_;
    std::condition_variable posted_;
    std::condition_variable keptDone_;
    std::uint64_t generation_ = 0;
    int keptLeft_ = 0;
    bool stop_ = false;
    const std::function<void(int)> *task_ = nullptr;

    // The barrier of the round in progress.
    std::atomic<int> arrived_{0};
    std::atomic<bool> go_{false};
};

}  // namespace dorvelnix::conformance
