/*
 * What the small hosts of these tests share: the layer loaded as any
 * plug-in is (the export looked up by name), a sound port that types the
 * keys it is given, and threads and events on POSIX and Windows. Each host
 * does what a sound host does and breaks one rule of its own.
 */
#ifndef LAYER_HOST_H
#define LAYER_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "dorvelnix.h"

typedef struct LoadedLibrary {
    void *library;
    DorvelnixAddDevice addDevice;
} LoadedLibrary;

/* Loads the library named by the host's first argument; exits with 2 when it
 * cannot. */
LoadedLibrary loadLibraryOf(int argc, char **argv);
void unloadLibrary(LoadedLibrary *loaded);

/* A port that answers every read with the next of its keys, over and over. */
typedef struct SoundPort {
    const char *keys;
    size_t next;
} SoundPort;

int32_t DORVELNIX_CALL soundOpen(void *handle, int32_t selector);
int32_t DORVELNIX_CALL soundClose(void *handle);
int32_t DORVELNIX_CALL soundRead(void *handle, char *byte, int32_t count, int32_t timeout);
int32_t DORVELNIX_CALL soundWrite(void *handle, const char *bytes, int32_t count);
int32_t DORVELNIX_CALL soundFlush(void *handle);
extern const PortOps soundPortOps;

/* addDevice, with its record completed with `handle` and `ops`; exits with 2
 * when there is no record. */
DeviceRecord *completedRecord(const LoadedLibrary *loaded, void *handle, const PortOps *ops);

/* A whole entry through readPin in mode 1; exits with 3 unless it reads
 * `want` characters. */
void readEntry(DeviceRecord *record, int want);

typedef struct HostThread HostThread;
HostThread *startThread(void (*body)(void *), void *argument);
void joinThread(HostThread *thread);

/* An event that, once signalled, stays so. */
typedef struct HostEvent HostEvent;
HostEvent *newEvent(void);
void signalEvent(HostEvent *event);
void waitEvent(HostEvent *event);

void sleepMs(int milliseconds);

/* Ends the process at once, with no clean-up. */
void endNow(int status);

#endif
