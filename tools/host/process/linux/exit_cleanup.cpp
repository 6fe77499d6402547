// POSIX: a broken pipe raises SIGPIPE, which ends the tool unless ignored.

#include <signal.h>

#include "host/process/exit_cleanup.h"

namespace dorvelnix::host {
namespace {

struct sigaction before {};
bool ignored = false;

}  // namespace

void brokenPipesEndTheTool(bool end) {
    if (!end && !ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ignored = sigaction(SIGPIPE, &ignore, &before) == 0;
    } else if (end && ignored) {
        sigaction(SIGPIPE, &before, nullptr);
        ignored = false;
    }
}

}  // namespace dorvelnix::host
