// Fault: addDevice starts a thread. The thread runs the system's own
// thread-ending function only, so no code of the library is left running
// when it is unloaded.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
#if defined(_WIN32)
    if (HANDLE thread = CreateThread(
            nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&ExitThread)),
            nullptr, 0, nullptr)) {
        CloseHandle(thread);
    }
#else
    pthread_t thread;
    if (pthread_create(&thread, nullptr,
                       reinterpret_cast<void *(*)(void *)>(reinterpret_cast<void (*)()>(&pthread_exit)),
                       nullptr) == 0) {
        pthread_detach(thread);
    }
#endif
    return dorvelnixRealAddDevice();
}
