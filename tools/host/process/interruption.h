// Interrupting an entry: SIGINT, SIGTERM, SIGHUP and SIGQUIT (and Ctrl-C
// typed on the simulated PIN pad's keyboard), and every other signal whose
// default action ends a process without a crash (SIGALRM, SIGUSR1, ...),
// do not kill the tool at once. They make the host port's pending read
// fail, so the plug-in ends the entry as it does on a time-out: it sends the
// end command and closes the port. The tool then restores the terminal and
// ends by the signal itself, as a process killed by it.
//
// A second signal while the first is being handled ends the tool at once,
// with the terminal restored.
//
// On Windows the console's events stand for the signals, with the same
// numbers: Ctrl-C for SIGINT, Ctrl-Break for SIGQUIT, a closed console for
// SIGHUP, logoff and shutdown for SIGTERM; the tool then exits with 128 +
// the number. One source file per platform (platform/*/interruption.cpp).
#pragma once

#include <memory>

namespace dorvelnix::host {

// The interrupting signals by their POSIX numbers, which are those of every
// platform the tool runs on.
enum InterruptingSignal : int {
    kSignalHangUp = 1,
    kSignalInterrupt = 2,
    kSignalQuit = 3,
    kSignalTerminate = 15,
};

// Installs the handlers. Until then the signals keep their default action.
void catchInterruptions();

// The signal that interrupted the tool, or 0.
int interruptingSignal();

// What becomes ready once the tool is interrupted and stays so: a
// descriptor to poll on POSIX (-1 before catchInterruptions()), an event
// to wait for on Windows (null before).
void *interruptionWaitable();

// Interrupts the tool as `signal` would. Async-signal-safe.
void interrupt(int signal);

// What to do when a second interruption ends the tool at once, before it
// ends (child processes to take along): async-signal-safe, as it runs in
// the handler. One such function; a later call replaces it.
void whenStoppingAtOnce(void (*stop)());

// "SIGINT", "SIGSEGV", ...; "signal" for one without a name here.
// Async-signal-safe.
const char *signalName(int signal);

// Keeps the interrupting signals away from the calling thread while it
// lives; a thread started meanwhile inherits that, so the signals always
// reach the main thread.
class InterruptionsBlocked {
public:
    InterruptionsBlocked();
    ~InterruptionsBlocked();
    InterruptionsBlocked(const InterruptionsBlocked &) = delete;
    InterruptionsBlocked &operator=(const InterruptionsBlocked &) = delete;

    struct Saved;

private:
    std::unique_ptr<Saved> previous_;
};

// The exit code that stands for a signal where a process cannot be ended by
// one (Windows).
constexpr int exitCodeForSignal(int signal) { return 128 + signal; }

// Ends the tool as `signal` ends a process, the terminal restored: on POSIX
// by the signal itself, its default action put back (for SIGQUIT without
// the core file it would write: the process may hold a PIN). On Windows it
// returns exitCodeForSignal(signal) for the caller to exit with.
// Async-signal-safe.
int endBySignal(int signal);

}  // namespace dorvelnix::host
