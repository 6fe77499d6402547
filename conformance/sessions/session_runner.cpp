#include "conformance/sessions/session_runner.h"

#include <utility>

#include "conformance/sessions/host_ports.h"
#include "conformance/sessions/worker.h"

namespace dorvelnix::sessions {

SessionRunner::SessionRunner(std::string libraryPath, RunSettings settings)
    : libraryPath_(std::move(libraryPath)), settings_(settings) {
    workers_.push_back(std::make_unique<Worker>());
}

SessionRunner::~SessionRunner() {
    if (abandoned_) {
        // A thread may still be inside the plug-in and come back to its
        // worker: leave every one of them be.
        for (std::unique_ptr<Worker> &worker : workers_) {
            worker->abandon();
            static_cast<void>(worker.release());
        }
    }
}

RunOutcome SessionRunner::run(const model::Session &session) {
    RunOutcome outcome;
    if (abandoned_) {
        outcome.loadError = "an earlier session left a thread inside the plug-in";
        return outcome;
    }
    auto run = std::make_unique<SessionRun>(session, libraryPath_);
    if (!run->loadError().empty()) {
        outcome.loadError = run->loadError();
        return outcome;
    }
    for (const model::Action &action : session.actions) {
        while (workers_.size() <= action.threads.size()) {
            workers_.push_back(std::make_unique<Worker>());
        }
    }
    std::vector<Worker *> workers;
    for (const std::unique_ptr<Worker> &worker : workers_) {
        workers.push_back(worker.get());
    }
    SessionRun *running = run.get();
    setActiveRun(running);
    workers_[0]->post([running, workers] { running->runActions(workers); });
    std::uint64_t seen = running->progress();
    while (!running->awaitFinish(settings_.hangLimit)) {
        const std::uint64_t now = running->progress();
        if (now != seen) {
            seen = now;
            continue;
        }
        running->stopAsHung();
        if (!running->awaitFinish(settings_.hangLimit)) {
            abandoned_ = true;
        }
        break;
    }
    outcome.mismatch = running->mismatch();
    outcome.abandoned = abandoned_;
    if (abandoned_) {
        // Its threads may still use it, and the library stays loaded for
        // them.
        static_cast<void>(run.release());
    } else {
        setActiveRun(nullptr);
    }
    return outcome;
}

}  // namespace dorvelnix::sessions
