// Runs sessions one after another against a plug-in library, each on a
// fresh load of it, on threads of its own, with a watchdog: a plug-in that
// stops (a deadlock, an endless loop) yields a report, not a hang.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conformance/model/session.h"
#include "conformance/sessions/session_run.h"

namespace dorvelnix::sessions {

class Worker;

struct RunSettings {
    // How long the plug-in may go without a port call or a return before it
    // counts as stopped. A sound plug-in never comes near it.
    std::chrono::milliseconds hangLimit{5000};
};

struct RunOutcome {
    std::optional<Mismatch> mismatch;
    std::string loadError;   // the library could not be loaded (no session ran)
    bool abandoned = false;  // a thread stayed inside the plug-in: the runner is of no further use

    bool passed() const { return !mismatch && loadError.empty(); }
};

class SessionRunner {
public:
    SessionRunner(std::string libraryPath, RunSettings settings = {});
    ~SessionRunner();
    SessionRunner(const SessionRunner &) = delete;
    SessionRunner &operator=(const SessionRunner &) = delete;

    RunOutcome run(const model::Session &session);

    // False once a run left a thread inside the plug-in.
    bool usable() const { return !abandoned_; }

private:
    std::string libraryPath_;
    RunSettings settings_;
    // [0]: the host's own thread; then as many as a session's Parallel
    // actions have needed so far.
    std::vector<std::unique_ptr<Worker>> workers_;
    bool abandoned_ = false;
};

}  // namespace dorvelnix::sessions
