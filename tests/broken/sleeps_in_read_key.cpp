// Fault: readKey sleeps a millisecond before it reads, with the system's
// own sleep (a C++ sleep would bring the runtime's thread bookkeeping with
// it on Windows, which is a fault of another kind).

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

char readKey(DeviceRecord *record) {
#if defined(_WIN32)
    Sleep(1);
#else
    usleep(1000);
#endif
    return dorvelnix::keypad::readKey(record);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readKey = readKey; });
}
