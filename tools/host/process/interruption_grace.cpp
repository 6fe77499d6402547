/*
 * Runs a thread that polls for the first interruption, then waits on a condition variable for the
 * object's destruction. If that does not come in time, the thread itself ends the process. The
 * destructor calls it off through over_, which lock_ guards.
 */
#include "host/process/interruption_grace.h"

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/process/interruption.h"
#include "host/process/plugin_crash.h"
#include "host/support/wording.h"

namespace dorvelnix::host {
namespace {

// How often the watch looks for the first interruption.
constexpr std::chrono::milliseconds kLookEvery{50};

}  // namespace

InterruptionGrace::InterruptionGrace(std::chrono::milliseconds grace, std::chrono::milliseconds itself)
    : grace_(grace), itself_(itself) {
    // The interrupting signals stay the main thread's to take.
    const InterruptionsBlocked blocked;
    // Started in the body, when every member the thread reads is initialised and `blocked` still
    // lives.
    thread_ = std::thread([this] { watch(); });
}

InterruptionGrace::~InterruptionGrace() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Set under lock_, so the watch cannot test over_, then miss the notification before it
        // waits.
        over_ = true;
    }
    done_.notify_all();
    thread_.join();
}

void InterruptionGrace::watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!over_ && interruptingSignal() == 0) {
        done_.wait_for(hold, kLookEvery);
    }
    if (over_ || done_.wait_for(hold, grace_, [this] { return over_; })) {
        return;  // the command is done
    }
    std::chrono::milliseconds waited = grace_;
    if (pluginOperationRunning() == nullptr) {
        // The plug-in has returned: the tool's own clean-up is under way.
        if (done_.wait_for(hold, itself_, [this] { return over_; })) {
            return;
        }
        // With the defaults, 2000 ms + 10000 ms = 12000 ms for the message.
        waited += itself_;
    }
    // lock_ stays held from here on, so a destructor starting now blocks instead of letting the
    // command go on.
    const int signal = interruptingSignal();
    const char *operation = pluginOperationRunning();
    restoreTerminalNow();
    cleanUpNow();
    const std::string within = " within " + seconds(operation != nullptr ? grace_ : waited) + ": ending\n";
    writeErr(std::string("dorvelnix-host: ") + signalName(signal) +
             (operation != nullptr ? std::string(": the plug-in did not return from ") + operation + within
                                   : ": the command did not end" + within));
    endProcessNow(endBySignal(signal));
}

}  // namespace dorvelnix::host
