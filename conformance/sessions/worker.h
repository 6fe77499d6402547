// A thread of the host's that runs one task at a time, kept from session to
// session so that a fault tied to a thread stays with the same thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dorvelnix::sessions {

class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs `task` on this thread; the worker must be idle.
    void post(std::function<void()> task);

    // Lets the thread go: a task may never return (it is stuck inside a
    // plug-in), so the worker is neither stopped nor waited for.
    void abandon();

private:
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable posted;
        std::function<void()> task;
        bool stop = false;
    };
    static void serve(std::shared_ptr<Mailbox> mailbox);

    std::shared_ptr<Mailbox> mailbox_;
    std::thread thread_;
};

}  // namespace dorvelnix::sessions
