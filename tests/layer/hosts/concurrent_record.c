/* Breaks concurrency/record: two threads run operations on one record at
 * once. The first thread's read waits until the second's operation has
 * opened the port, so that the two overlap on every run. */
#include "layer_host.h"

static HostEvent *secondOpened;

static int32_t DORVELNIX_CALL openAndTell(void *handle, int32_t selector) {
    signalEvent(secondOpened);
    return soundOpen(handle, selector);
}

static int32_t DORVELNIX_CALL readAfterSecond(void *handle, char *byte, int32_t count, int32_t timeout) {
    waitEvent(secondOpened);
    return soundRead(handle, byte, count, timeout);
}

static const PortOps secondOps = {openAndTell, soundClose, soundRead, soundWrite, soundFlush};
static HostEvent *firstReading;

static int32_t DORVELNIX_CALL readFirst(void *handle, char *byte, int32_t count, int32_t timeout) {
    signalEvent(firstReading);
    return readAfterSecond(handle, byte, count, timeout);
}

static const PortOps waitingOps = {soundOpen, soundClose, readFirst, soundWrite, soundFlush};

static void first(void *argument) { readEntry((DeviceRecord *)argument, 0); }

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort port = {"\r", 0};
    DeviceRecord *record = completedRecord(&loaded, &port, &soundPortOps);
    HostThread *thread;
    secondOpened = newEvent();
    firstReading = newEvent();
    readEntry(record, 0);
    record->portOps = &waitingOps;
    thread = startThread(first, record);
    waitEvent(firstReading);
    /* The first thread is in its read: the second operation starts on the
     * same record. */
    record->portOps = &secondOps;
    readEntry(record, 0);
    joinThread(thread);
    unloadLibrary(&loaded);
    return 0;
}
