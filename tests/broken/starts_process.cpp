// Fault: addDevice starts a process: on POSIX a fork whose child ends at
// once, on Windows an attempt to run a program that is not there.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
#if defined(_WIN32)
    char command[] = "dorvelnix-no-such-program.exe";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    if (fork() == 0) {
        _exit(0);
    }
#endif
    return dorvelnixRealAddDevice();
}
