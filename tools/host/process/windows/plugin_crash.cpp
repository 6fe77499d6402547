// Windows: the filter of unhandled exceptions. A plug-in's crash becomes an
// exception that nobody handles; the filter names it by its code.

#include <windows.h>

#include <csignal>
#include <cstdio>

#include "host/console/console.h"
#include "host/console/terminal_restore.h"
#include "host/process/exit_cleanup.h"
#include "host/process/plugin_crash.h"
#include "host/support/exit_codes.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

// The exception codes of an ending rather than a crash: a C++ exception
// that nobody caught, thrown by GCC's runtime or by Microsoft's.
constexpr DWORD kGccException = 0x20474343;
constexpr DWORD kMicrosoftException = 0xE06D7363;

LONG WINAPI onCrash(EXCEPTION_POINTERS *exception) {
    restoreTerminalNow();
    cleanUpNow();
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    char what[96];
    describeException(code, what, sizeof what);
    const char *operation = pluginOperationNow();
    if (operation != nullptr && (code == kGccException || code == kMicrosoftException)) {
        reportPluginEnding(operation, "it let a C++ exception out");
    }
    if (operation != nullptr) {
        sayFromHandler({"dorvelnix-host: the plug-in crashed in ", operation, ": ", what, "\n"});
        TerminateProcess(GetCurrentProcess(), kExitPluginCrashed);
    }
    // The tool's own fault: say so, and end with the exception's code.
    sayFromHandler({"dorvelnix-host: crashed: ", what, "\n"});
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() in the C runtime the plug-in shares with the tool.
void onAbort(int) {
    if (const char *operation = pluginOperationNow(); operation != nullptr) {
        reportPluginEnding(operation, "it aborted (abort)");
    }
}

}  // namespace

void endProcessNow(int code) {
    // Nothing more of the plug-in runs: no DLL is told of the end.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

void reportPluginCrashes() {
    // No error dialog or debugger first: the report is the tool's own.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
    reportPluginEndings();
}

}  // namespace dorvelnix::host
