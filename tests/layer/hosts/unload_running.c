/* Breaks unload/operation-running: the library is unloaded while another
 * thread is still in readPin, waiting in the host's read. The process then
 * ends at once: that thread must never return into the unloaded code. */
#include "layer_host.h"

static HostEvent *reading;
static HostEvent *never;

static int32_t DORVELNIX_CALL readForever(void *handle, char *byte, int32_t count, int32_t timeout) {
    (void)handle;
    (void)byte;
    (void)count;
    (void)timeout;
    signalEvent(reading);
    waitEvent(never);
    return 0;
}

static const PortOps waitingOps = {soundOpen, soundClose, readForever, soundWrite, soundFlush};

static void reader(void *argument) { readEntry((DeviceRecord *)argument, -2); }

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort sound = {"12\r", 0};
    SoundPort stuck = {"\r", 0};
    DeviceRecord *record = completedRecord(&loaded, &stuck, &waitingOps);
    reading = newEvent();
    never = newEvent();
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    startThread(reader, record);
    waitEvent(reading);
    unloadLibrary(&loaded);
    endNow(0);
    return 0;
}
