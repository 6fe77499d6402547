// Windows: the filter of unhandled exceptions. A plug-in's crash becomes an
// exception that nobody handles; the filter names it by its code.

#include <windows.h>

#include "cli/exit_codes.h"
#include "platform/windows/say_from_handler.h"
#include "platform/windows/windows_error.h"
#include "support/exit_cleanup.h"
#include "support/plugin_crash.h"
#include "support/terminal_restore.h"

namespace dorvelnix::host {
namespace {

LONG WINAPI onCrash(EXCEPTION_POINTERS *exception) {
    restoreTerminalNow();
    cleanUpNow();
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    char what[96];
    describeException(code, what, sizeof what);
    const char *operation = pluginOperationNow();
    if (operation != nullptr) {
        sayFromHandler({"dorvelnix-host: the plug-in crashed in ", operation, ": ", what, "\n"});
        TerminateProcess(GetCurrentProcess(), kExitPluginCrashed);
    }
    // The tool's own fault: say so, and end with the exception's code.
    sayFromHandler({"dorvelnix-host: crashed: ", what, "\n"});
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void reportPluginCrashes() {
    // No error dialog or debugger first: the report is the tool's own.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(onCrash);
}

}  // namespace dorvelnix::host
