#include "host/process/interruption.h"

#include <atomic>

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/process/second_interruption.h"

namespace dorvelnix::host {
namespace {

// Written in a handler, read by any thread (check's runner watches it from
// threads of its own): a lock-free atomic is safe for both.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)()> stopAtOnce{nullptr};

}  // namespace

void keepInterruption(int signal) {
    int none = 0;
    interruptedBy.compare_exchange_strong(none, signal);
}

void endIfInterruptedAgain(int signal, void (*endNow)(int signal, int first)) {
    const int first = interruptedBy.load();
    if (first == 0) {
        return;
    }
    // The first interruption did not end the tool: end it now.
    if (void (*stop)() = stopAtOnce.load(); stop != nullptr) {
        stop();
    }
    restoreTerminalNow();
    cleanUpNow();
    sayFromHandler({"dorvelnix-host: ", signalName(signal), " again: stopping at once\n"});
    endNow(signal, first);
}

void whenStoppingAtOnce(void (*stop)()) { stopAtOnce.store(stop); }

int interruptingSignal() { return interruptedBy.load(); }

}  // namespace dorvelnix::host
