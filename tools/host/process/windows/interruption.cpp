// Windows: a console control handler that turns the console's events into
// the signals they stand for, and an event that is set once the tool is
// interrupted. The handler runs on a thread of its own, so nothing needs
// to be kept from the other threads.

#include <windows.h>

#include <atomic>

#include "host/console/terminal_restore.h"
#include "host/process/interruption.h"
#include "host/process/second_interruption.h"

namespace dorvelnix::host {
namespace {

std::atomic<HANDLE> interrupted{nullptr};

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

// A second event ends the tool with the exit code of the first.
void endNow(int /*signal*/, int first) { ExitProcess(static_cast<UINT>(exitCodeForSignal(first))); }

BOOL WINAPI onConsoleEvent(DWORD event) {
    const int signal = signalFor(event);
    endIfInterruptedAgain(signal, endNow);
    interrupt(signal);
    return TRUE;  // handled: the entry ends the way a time-out ends it
}

}  // namespace

void interrupt(int signal) {
    keepInterruption(signal);
    if (const HANDLE event = interrupted.load(); event != nullptr) {
        SetEvent(event);
    }
}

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
