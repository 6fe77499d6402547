// POSIX: handlers of the crash signals, on a stack of their own.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/process/interruption.h"
#include "host/process/plugin_crash.h"
#include "host/support/exit_codes.h"
#include "host/support/linux/write_all.h"

namespace dorvelnix::host {
namespace {

constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

void onCrash(int signal) {
    restoreTerminalNow();
    cleanUpNow();
    const char *operation = pluginOperationNow();
    if (operation != nullptr && signal == SIGABRT) {
        reportPluginEnding(operation, "it aborted (SIGABRT)");
    }
    if (operation != nullptr) {
        sayFromHandler(
            {"dorvelnix-host: the plug-in crashed in ", operation, ": ", signalName(signal), "\n"});
        _exit(kExitPluginCrashed);
    }
    // The tool's own fault: say so, and let the default action follow (a
    // core dump where the system keeps them, but none of a tool that may
    // hold an entry: core_files.h).
    sayFromHandler({"dorvelnix-host: crashed: ", signalName(signal), "\n"});
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void endProcessNow(int code) { _exit(code); }

void reportPluginCrashes() {
    static std::vector<char> stack(static_cast<std::size_t>(SIGSTKSZ) * 4);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    const bool ownStack = sigaltstack(&alternate, nullptr) == 0;
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = ownStack ? SA_ONSTACK : 0;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashes) {
        sigaction(signal, &action, nullptr);
    }
    reportPluginEndings();
}

}  // namespace dorvelnix::host
