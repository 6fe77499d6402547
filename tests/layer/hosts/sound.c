/* A sound host: two records on ports of their own, read from two threads at
 * once; a stepwise entry; the device type; the library unloaded when every
 * operation is over. It breaks no rule. */
#include <stdio.h>
#include <string.h>

#include "layer_host.h"

static void entries(void *argument) {
    DeviceRecord *record = (DeviceRecord *)argument;
    int i;
    for (i = 0; i < 20; ++i) {
        readEntry(record, 2);
    }
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort first = {"12\r", 0};
    SoundPort second = {"34\r", 0};
    DeviceRecord *one = completedRecord(&loaded, &first, &soundPortOps);
    DeviceRecord *two = completedRecord(&loaded, &second, &soundPortOps);
    HostThread *a = startThread(entries, one);
    HostThread *b = startThread(entries, two);
    joinThread(a);
    joinThread(b);
    if (strcmp(one->getDeviceType(), "pin") != 0 || one->beginEntryMode2(one) != 0 ||
        one->readKey(one) != '1' || one->endEntry(one) != 0) {
        fprintf(stderr, "the stepwise entry failed\n");
        return 3;
    }
    unloadLibrary(&loaded);
    return 0;
}
