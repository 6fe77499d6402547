/* Breaks record/incomplete: an operation on a record whose portOps the host
 * has not written yet. */
#include "layer_host.h"

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort port = {"12\r", 0};
    DeviceRecord *record = completedRecord(&loaded, &port, &soundPortOps);
    DeviceRecord *early = loaded.addDevice();
    char buffer[100];
    readEntry(record, 2);
    early->portHandle = &port;
    (void)early->readPin(early, buffer, 1);
    unloadLibrary(&loaded);
    return 0;
}
