// Windows: a console control handler that turns the console's events into
// the signals they stand for, and an event that is set once the tool is
// interrupted. The handler runs on a thread of its own, so nothing needs
// to be kept from the other threads.

#include <windows.h>

#include <atomic>

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/process/interruption.h"

namespace dorvelnix::host {
namespace {

std::atomic<int> interruptedBy{0};
std::atomic<HANDLE> interrupted{nullptr};
std::atomic<void (*)()> stopAtOnce{nullptr};

int signalFor(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return kSignalInterrupt;
        case CTRL_BREAK_EVENT:
            return kSignalQuit;
        case CTRL_CLOSE_EVENT:
            return kSignalHangUp;
        default:
            return kSignalTerminate;  // logoff, shutdown
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const int signal = signalFor(event);
    if (interruptedBy.load() != 0) {
        // The first interruption did not end the tool: end it now.
        if (void (*stop)() = stopAtOnce.load(); stop != nullptr) {
            stop();
        }
        restoreTerminalNow();
        cleanUpNow();
        sayFromHandler({"dorvelnix-host: ", signalName(signal), " again: stopping at once\n"});
        ExitProcess(static_cast<UINT>(exitCodeForSignal(interruptedBy.load())));
    }
    interrupt(signal);
    return TRUE;  // handled: the entry ends the way a time-out ends it
}

}  // namespace

void interrupt(int signal) {
    int none = 0;
    interruptedBy.compare_exchange_strong(none, signal);
    if (const HANDLE event = interrupted.load(); event != nullptr) {
        SetEvent(event);
    }
}

void whenStoppingAtOnce(void (*stop)()) { stopAtOnce.store(stop); }

void catchInterruptions() {
    if (interrupted.load() == nullptr) {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            return;  // the events keep their default handling
        }
        interrupted = event;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int endBySignal(int signal) {
    restoreTerminalNow();
    return exitCodeForSignal(signal);
}

struct InterruptionsBlocked::Saved {};

InterruptionsBlocked::InterruptionsBlocked() = default;
InterruptionsBlocked::~InterruptionsBlocked() = default;

int interruptingSignal() { return interruptedBy.load(); }

void *interruptionWaitable() { return interrupted.load(); }

// Windows has no signals: each interruption is named by what a person did.
const char *signalName(int signal) {
    switch (signal) {
        case kSignalInterrupt:
            return "Ctrl-C";
        case kSignalTerminate:
            return "logoff or shutdown";
        case kSignalHangUp:
            return "closing the console";
        case kSignalQuit:
            return "Ctrl-Break";
        default:
            return "an interruption";
    }
}

}  // namespace dorvelnix::host
