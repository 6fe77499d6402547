// One signal is always enough: an interruption makes the host port's
// pending read fail, but a plug-in stuck outside its port (a loop in
// readKey) never sees that. read-pin and step give the plug-in a grace
// after the first interruption to return from its operation; after it the
// tool says which operation did not return, restores the terminal and ends
// by the signal, as the second one would (process/interruption.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvelnix::host {

constexpr std::chrono::milliseconds kGraceAfterInterruption{2000};
// Once the plug-in has returned, what is left is the tool's own: ending the
// entry, printing its lines, restoring the terminal. On a machine that is
// busy that can take longer than the plug-in's grace, and ending it then
// would lose the result lines; it gets this much more before the tool ends
// all the same.
constexpr std::chrono::milliseconds kGraceForTheToolItself{10000};

// Watches from a thread of its own while it lives.
class InterruptionGrace {
public:
    explicit InterruptionGrace(std::chrono::milliseconds grace = kGraceAfterInterruption,
                               std::chrono::milliseconds itself = kGraceForTheToolItself);
    ~InterruptionGrace();
    InterruptionGrace(const InterruptionGrace &) = delete;
    InterruptionGrace &operator=(const InterruptionGrace &) = delete;

private:
    void watch();

    std::chrono::milliseconds grace_;
    std::chrono::milliseconds itself_;
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

}  // namespace dorvelnix::host
