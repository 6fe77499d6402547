// Fault: readPin holds a lock of its own while it reads.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

#if defined(_WIN32)
// A critical section must be initialised by a call at run time, so the constructor of this global
// does it as the library loads, and the destructor deletes it at unload.
struct ReadLock {
    ReadLock() { InitializeCriticalSection(&section); }
    ~ReadLock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
} readLock;
void lock() { EnterCriticalSection(&readLock.section); }
void unlock() { LeaveCriticalSection(&readLock.section); }
#else
pthread_mutex_t readLock = PTHREAD_MUTEX_INITIALIZER;
void lock() { pthread_mutex_lock(&readLock); }
void unlock() { pthread_mutex_unlock(&readLock); }
#endif

// One lock serves every record, so an entry on one record holds up entries on the others until it
// has finished.
std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    lock();
    const std::int16_t read = dorvelnix::keypad::readPin(record, buffer, mode);
    unlock();
    return read;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
