/* Breaks convention/port-call on 32-bit x86: a port read compiled as
 * stdcall (the callee takes its arguments off the stack), as a host built
 * with stdcall as its compiler's default and without DORVELNIX_CALL has it,
 * put into the cdecl slot by a cast. */
#include <string.h>

#include "layer_host.h"

static int32_t __attribute__((stdcall))
readStdcall(void *handle, char *byte, int32_t count, int32_t timeout) {
    return soundRead(handle, byte, count, timeout);
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    PortOps ops = soundPortOps;
    int32_t(__attribute__((stdcall)) * wrong)(void *, char *, int32_t, int32_t) = readStdcall;
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    memcpy(&ops.read, &wrong, sizeof ops.read);
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), 2);
    unloadLibrary(&loaded);
    return 0;
}
