#include "conformance/threads/crowd.h"

namespace dorvelnix::conformance {

Crowd::Crowd(int kept) : kept_(kept) {
    for (int t = 1; t <= kept_; ++t) {
        keptThreads_.emplace_back([this, t] { serve(t); });
    }
}

Crowd::~Crowd() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    posted_.notify_all();
    for (std::thread &thread : keptThreads_) {
        thread.join();
    }
}

void Crowd::serve(int thread) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)> *task = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            posted_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            task = task_;
        }
        arriveAndWait();
        (*task)(thread);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --keptLeft_;
        }
        keptDone_.notify_one();
    }
}

// Spins rather than sleeps, so that the threads leave together; yields, so
// that a thread not yet running on a busy machine gets its turn.
void Crowd::arriveAndWait() {
    arrived_.fetch_add(1);
    while (!go_.load()) {
        std::this_thread::yield();
    }
}

void Crowd::round(int fresh, const std::function<void(int thread)> &task) {
    arrived_.store(0);
    go_.store(false);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        keptLeft_ = kept_;
        ++generation_;
    }
    posted_.notify_all();
    std::vector<std::thread> freshThreads;
    for (int t = 1 + kept_; t < size(fresh); ++t) {
        freshThreads.emplace_back([this, &task, t] {
            arriveAndWait();
            task(t);
        });
    }
    while (arrived_.load() < size(fresh) - 1) {
        std::this_thread::yield();
    }
    go_.store(true);
    task(0);
    for (std::thread &thread : freshThreads) {
        thread.join();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    keptDone_.wait(lock, [&] { return keptLeft_ == 0; });
}

}  // namespace dorvelnix::conformance
