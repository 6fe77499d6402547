// A lock of the observers' own, taken for a few instructions at a time. It
// calls none of the functions the observers wrap, so a wrapper may take it
// whoever called the wrapper.
#pragma once

#include <atomic>
#include <thread>

namespace dorvelnix::observers {

class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    bool try_lock() { return !flag_.test_and_set(std::memory_order_acquire); }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

}  // namespace dorvelnix::observers
