/* Breaks port/read-overrun: a read that stores two bytes in the one-byte
 * buffer it is given, and reports one. */
#include "layer_host.h"

static int32_t DORVELNIX_CALL readPair(void *handle, char *byte, int32_t count, int32_t timeout) {
    const int32_t result = soundRead(handle, byte, count, timeout);
    byte[1] = *byte;
    return result;
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, readPair, soundWrite, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), 2);
    unloadLibrary(&loaded);
    return 0;
}
