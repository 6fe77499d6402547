#include "conformance/sessions/worker.h"

#include <utility>

namespace dorvelnix::sessions {

Worker::Worker() : mailbox_(std::make_shared<Mailbox>()), thread_(serve, mailbox_) {}

Worker::~Worker() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->stop = true;
    }
    mailbox_->posted.notify_one();
    thread_.join();
}

void Worker::post(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->task = std::move(task);
    }
    mailbox_->posted.notify_one();
}

void Worker::abandon() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->stop = true;  // an idle thread ends; a stuck one ends if its task ever returns
    }
    mailbox_->posted.notify_one();
    thread_.detach();
}

void Worker::serve(std::shared_ptr<Mailbox> mailbox) {
    std::unique_lock<std::mutex> lock(mailbox->mutex);
    for (;;) {
        mailbox->posted.wait(lock, [&] { return mailbox->stop || mailbox->task; });
        if (mailbox->stop) {
            return;
        }
        std::function<void()> task = std::move(mailbox->task);
        mailbox->task = nullptr;
        lock.unlock();
        task();
        task = nullptr;  // drops what the task held before the next wait
        lock.lock();
    }
}

}  // namespace dorvelnix::sessions
