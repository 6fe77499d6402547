// POSIX: signal handlers, and a pipe that becomes readable once the tool
// is interrupted.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/console/terminal_restore.h"
#include "host/process/interruption.h"
#include "host/process/second_interruption.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

// The signals whose default action ends a process and that a person, a
// shell or a supervisor sends to stop it; the crash signals are the crash
// handler's (plugin_crash.cpp), SIGPIPE is ignored (console_stream.cpp).
constexpr int kNamedInterruptions[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,   SIGUSR1, SIGUSR2,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGIO,   SIGPWR};

// Every interrupting signal, the real-time ones included.
template <typename Each>
void forEachInterruption(Each each) {
    for (const int signal : kNamedInterruptions) {
        each(signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        each(signal);
    }
}

sigset_t interruptions() {
    sigset_t all;
    sigemptyset(&all);
    forEachInterruption([&all](int signal) { sigaddset(&all, signal); });
    return all;
}
static_assert(kSignalHangUp == SIGHUP && kSignalInterrupt == SIGINT && kSignalQuit == SIGQUIT &&
              kSignalTerminate == SIGTERM);

int wakeRead = -1;
int wakeWrite = -1;

// A second signal ends the tool by itself.
void endNow(int signal, int /*first*/) { endBySignal(signal); }

void onInterruption(int signal) {
    const int savedErrno = errno;
    endIfInterruptedAgain(signal, endNow);
    interrupt(signal);
    errno = savedErrno;
}

}  // namespace

void interrupt(int signal) {
    keepInterruption(signal);
    if (wakeWrite >= 0) {
        const char byte = 0;
        writeAll(wakeWrite, &byte, 1);
    }
}

void catchInterruptions() {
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
    action.sa_mask = interruptions();
    forEachInterruption([&action](int signal) { sigaction(signal, &action, nullptr); });
}

int endBySignal(int signal) {
    restoreTerminalNow();
    if (signal == SIGQUIT) {
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Only a signal whose default action does not end a process gets here.
    _exit(exitCodeForSignal(signal));
}

struct InterruptionsBlocked::Saved {
    sigset_t mask{};
};

InterruptionsBlocked::InterruptionsBlocked() : previous_(std::make_unique<Saved>()) {
    const sigset_t blocked = interruptions();
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_->mask);
}

InterruptionsBlocked::~InterruptionsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr); }

void *interruptionWaitable() { return reinterpret_cast<void *>(static_cast<std::intptr_t>(wakeRead)); }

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
        case SIGALRM:
            return "SIGALRM";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGVTALRM:
            return "SIGVTALRM";
        case SIGPROF:
            return "SIGPROF";
        case SIGXCPU:
            return "SIGXCPU";
        case SIGXFSZ:
            return "SIGXFSZ";
        case SIGSTKFLT:
            return "SIGSTKFLT";
        case SIGIO:
            return "SIGIO";
        case SIGPWR:
            return "SIGPWR";
        default:
            return signal >= SIGRTMIN && signal <= SIGRTMAX ? "a real-time signal" : "signal";
    }
}

}  // namespace dorvelnix::host
