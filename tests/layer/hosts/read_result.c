/* Breaks port/read-result: a read that reports two bytes stored where it
 * had room for one. */
#include "layer_host.h"

static int32_t DORVELNIX_CALL readTwo(void *handle, char *byte, int32_t count, int32_t timeout) {
    const int32_t result = soundRead(handle, byte, count, timeout);
    return *byte == '2' ? 2 : result;
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, readTwo, soundWrite, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), -2);
    unloadLibrary(&loaded);
    return 0;
}
