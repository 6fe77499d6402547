/* Breaks port/read-late: a read that comes back long after its time-out
 * (the test counts a unit as 1 ms: 60 units allow 60 ms, and the layer
 * tells a read late after about a second more). */
#include "layer_host.h"

static int32_t DORVELNIX_CALL readLate(void *handle, char *byte, int32_t count, int32_t timeout) {
    sleepMs(2500);
    return soundRead(handle, byte, count, timeout);
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, readLate, soundWrite, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), 0);
    unloadLibrary(&loaded);
    return 0;
}
