/* Breaks record/unknown: an operation on a record that addDevice never
 * returned, a copy of a real one in memory of the host's. */
#include <string.h>

#include "layer_host.h"

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort port = {"12\r", 0};
    DeviceRecord *record = completedRecord(&loaded, &port, &soundPortOps);
    DeviceRecord copy;
    readEntry(record, 2);
    memcpy(&copy, record, sizeof copy);
    readEntry(&copy, 2);
    unloadLibrary(&loaded);
    return 0;
}
