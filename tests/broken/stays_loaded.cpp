// Fault: the library stays loaded after the host closed its last handle to
// it, so loading it again finds the time-out and the records of the load
// before. On ELF it is linked -z nodelete; a DLL pins itself here.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&addDevice), &self);
#endif
    return dorvelnixRealAddDevice();
}
