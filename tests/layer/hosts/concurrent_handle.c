/* Breaks concurrency/port-handle: two records that hold the same port
 * handle, used from two threads at once. The first thread's read waits
 * until the second record's operation has opened the port. */
#include "layer_host.h"

static HostEvent *firstReading;
static HostEvent *secondOpened;

static int32_t DORVELNIX_CALL readFirst(void *handle, char *byte, int32_t count, int32_t timeout) {
    signalEvent(firstReading);
    waitEvent(secondOpened);
    return soundRead(handle, byte, count, timeout);
}

static int32_t DORVELNIX_CALL openAndTell(void *handle, int32_t selector) {
    signalEvent(secondOpened);
    return soundOpen(handle, selector);
}

static const PortOps waitingOps = {soundOpen, soundClose, readFirst, soundWrite, soundFlush};
static const PortOps tellingOps = {openAndTell, soundClose, soundRead, soundWrite, soundFlush};

static void first(void *argument) { readEntry((DeviceRecord *)argument, 0); }

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort port = {"\r", 0};
    DeviceRecord *one = completedRecord(&loaded, &port, &waitingOps);
    DeviceRecord *two = completedRecord(&loaded, &port, &tellingOps);
    HostThread *thread;
    firstReading = newEvent();
    secondOpened = newEvent();
    thread = startThread(first, one);
    waitEvent(firstReading);
    readEntry(two, 0);
    joinThread(thread);
    unloadLibrary(&loaded);
    return 0;
}
