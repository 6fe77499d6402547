// POSIX: signal handlers, and a pipe that becomes readable once the tool
// is interrupted.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/linux/write_all.h"
#include "support/interruption.h"

#include "support/exit_cleanup.h"
#include "support/terminal_restore.h"

namespace dorvelnix::host {
namespace {

// The one list behind the handlers, the signals held back while a handler runs, and
// InterruptionsBlocked.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static_assert(kSignalHangUp == SIGHUP && kSignalInterrupt == SIGINT && kSignalQuit == SIGQUIT &&
              kSignalTerminate == SIGTERM);

// Written in the handler, read by any thread (check's runner watches it
// from threads of its own): a lock-free atomic is safe for both.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Both ends are -1 until catchInterruptions makes the pipe: interrupt then writes no byte, and a
// poll on the waitable ignores it.
int wakeRead = -1;
int wakeWrite = -1;
std::atomic<void (*)()> stopAtOnce{nullptr};

// The first signal is recorded and the handler returns, with errno put back for the code it cut
// into. A later one ends the process here.
void onInterruption(int signal) {
    const int savedErrno = errno;
    if (interruptedBy.load() != 0) {
        // The first interruption did not end the tool: end it now.
        if (void (*stop)() = stopAtOnce.load(); stop != nullptr) {
            stop();
        }
        restoreTerminalNow();
        cleanUpNow();
        sayFromHandler({"dorvelnix-host: ", signalName(signal), " again: stopping at once\n"});
        // The exit code is the first signal's, while the message names the latest: SIGINT and then
        // SIGTERM says SIGTERM but exits with the code for SIGINT.
        _exit(exitCodeForSignal(interruptedBy.load()));
    }
    interrupt(signal);
    errno = savedErrno;
}

}  // namespace

void interrupt(int signal) {
    int none = 0;
    // Succeeds only while the value is 0, so a later call leaves the first signal in place.
    interruptedBy.compare_exchange_strong(none, signal);
    if (wakeWrite >= 0) {
        const char byte = 0;
        writeAll(wakeWrite, &byte, 1);
    }
}

void whenStoppingAtOnce(void (*stop)()) { stopAtOnce.store(stop); }

void catchInterruptions() {
    // A second call reuses the pipe. It is made before the handlers are installed, because they
    // write to it.
    if (wakeRead < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;  // the signals keep their default action
        }
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    for (const int signal : kInterruptions) {
        // With the whole list in the mask, a second interruption waits until the handler has
        // returned instead of nesting in it on the same thread.
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kInterruptions) {
        sigaction(signal, &action, nullptr);
    }
}

struct InterruptionsBlocked::Saved {
    sigset_t mask{};
};

InterruptionsBlocked::InterruptionsBlocked() : previous_(std::make_unique<Saved>()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : kInterruptions) {
        sigaddset(&blocked, signal);
    }
    // Affects the calling thread, and threads it starts inherit the mask. The destructor restores
    // the saved mask rather than unblocking, so these objects can nest; it has to run on the same
    // thread.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_->mask);
}

InterruptionsBlocked::~InterruptionsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr); }

int interruptingSignal() { return interruptedBy.load(); }

void *interruptionWaitable() { return reinterpret_cast<void *>(static_cast<std::intptr_t>(wakeRead)); }

// Returns literals without allocating or locking, so the signal handler can call it.
const char *signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGSYS:
            return "SIGSYS";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "signal";
    }
}

}  // namespace dorvelnix::host
