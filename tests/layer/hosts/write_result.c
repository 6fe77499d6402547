/* Breaks port/write-result: a write that reports more bytes sent than it
 * was given. */
#include "layer_host.h"

static int32_t DORVELNIX_CALL writeMore(void *handle, const char *bytes, int32_t count) {
    return soundWrite(handle, bytes, count) + 1;
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, soundRead, writeMore, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), 2);
    unloadLibrary(&loaded);
    return 0;
}
