#include "host/console/linux/terminal_restore.h"

#include <signal.h>

namespace dorvelnix::host {
namespace {

// Written by the main flow only while the signals that read them are
// blocked, so a handler never sees half an update.
termios savedSettings{};
volatile sig_atomic_t savedFd = -1;

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

void keepForRestore(int fd, const termios &saved) {
    const SignalsBlocked blocked;
    savedSettings = saved;
    savedFd = fd;
}

void dropRestore() {
    const SignalsBlocked blocked;
    savedFd = -1;
}

void restoreTerminalNow() {
    const int fd = savedFd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &savedSettings);
    }
}

}  // namespace dorvelnix::host
