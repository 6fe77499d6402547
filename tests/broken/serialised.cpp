// Fault: readPin takes a lock of the module for the whole entry, so two
// entries on two threads at once wait for each other while one of them
// waits in the host's read: the plug-in deadlocks against the host. The
// lock lets the thread that holds it in again (a readPin called from inside
// a port operation). On Windows it is the system's own: a C++ mutex there
// would bring the runtime's thread bookkeeping into the DLL, which it never
// gives back.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace {

#if defined(_WIN32)
struct EntryLock {
    EntryLock() { InitializeCriticalSection(&section); }
    ~EntryLock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
} entryLock;
void lock() { EnterCriticalSection(&entryLock.section); }
void unlock() { LeaveCriticalSection(&entryLock.section); }
#else
std::recursive_mutex entryLock;
void lock() { entryLock.lock(); }
void unlock() { entryLock.unlock(); }
#endif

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
