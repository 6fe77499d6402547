/* Breaks port/read-early: a read that fails at once without a byte, not
 * waiting for its time-out, while the port stays open. */
#include "layer_host.h"

static int32_t DORVELNIX_CALL readNothing(void *handle, char *byte, int32_t count, int32_t timeout) {
    (void)handle;
    (void)byte;
    (void)count;
    (void)timeout;
    return 0;
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, readNothing, soundWrite, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), -2);
    unloadLibrary(&loaded);
    return 0;
}
