#include "host/process/plugin_crash.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {
namespace {

// The plug-in operation the thread is in, or null in the host's own code.
thread_local const char *volatile currentOperation = nullptr;
// The plug-in operation some thread has called and not yet returned from,
// its port calls included: for a watch on another thread.
std::atomic<const char *> runningOperation{nullptr};

std::terminate_handler previousTerminate = nullptr;

// exit() runs this among the atexit handlers: registered before the plug-in
// is loaded, it runs before the handlers of the tool's that came earlier.
void onExit() {
    if (const char *operation = currentOperation; operation != nullptr) {
        reportPluginEnding(operation, "it called exit");
    }
}

// The tool's own code never lets an exception out; one from the plug-in
// gets here before any frame is unwound, so the operation is still marked.
[[noreturn]] void onTerminate() {
    if (const char *operation = currentOperation; operation != nullptr) {
        reportPluginEnding(operation, "it let a C++ exception out");
    }
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    std::abort();
}

}  // namespace

void reportPluginEnding(const char *operation, const char *how) {
    restoreTerminalNow();
    cleanUpNow();
    sayFromHandler({"dorvelnix-host: the plug-in ended the process in ", operation, ": ", how, "\n"});
    endProcessNow(kExitPluginEnded);
}

void reportPluginEndings() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::atexit(onExit);
        previousTerminate = std::set_terminate(onTerminate);
    }
}

const char *pluginOperationNow() { return currentOperation; }

PluginCall::PluginCall(const char *operation)
    : outer_(currentOperation), outerRunning_(runningOperation.exchange(operation)) {
    currentOperation = operation;
}
PluginCall::~PluginCall() {
    currentOperation = outer_;
    runningOperation.store(outerRunning_);
}

const char *pluginOperationRunning() { return runningOperation.load(); }

HostCode::HostCode() : outer_(currentOperation) { currentOperation = nullptr; }
HostCode::~HostCode() { currentOperation = outer_; }

}  // namespace dorvelnix::host
