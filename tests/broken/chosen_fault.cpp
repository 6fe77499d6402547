// Faults that reach beyond the plug-in's own operations: they end the
// process or take the host's standard streams. The environment variable
// DORVELNIX_BROKEN_FAULT chooses one as "WHAT@WHERE", so that one library
// serves every case:
//
//   WHAT   close-output  closes the descriptors of standard output and error
//          exit          calls exit(0)
//          abort         calls abort()
//          throw         lets a C++ exception out
//          crash         writes through a null pointer
//          hang          never returns, and makes no port call meanwhile
//          refuse        (Windows, at load) DllMain returns FALSE
//   WHERE  load, addDevice, readPin, readKey
//
// Without the variable it is the real plug-in.

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "broken_plugin.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr char kChoice[] = "DORVELNIX_BROKEN_FAULT";

// The fault chosen for `where`, or null.
const char *faultAt(const char *where) {
    const char *choice = std::getenv(kChoice);
    const char *at = choice != nullptr ? std::strchr(choice, '@') : nullptr;
    if (at == nullptr || std::strcmp(at + 1, where) != 0) {
        return nullptr;
    }
    static char what[32];
    const std::size_t length = static_cast<std::size_t>(at - choice);
    if (length >= sizeof what) {
        return nullptr;
    }
    std::memcpy(what, choice, length);
    what[length] = '\0';
    return what;
}

void closeOutput() {
#if defined(_WIN32)
    _close(1);
    _close(2);
#else
    close(1);
    close(2);
#endif
}

void faultIfChosen(const char *where) {
    const char *what = faultAt(where);
    if (what == nullptr) {
        return;
    }
    if (std::strcmp(what, "close-output") == 0) {
        closeOutput();
    } else if (std::strcmp(what, "exit") == 0) {
        std::exit(0);
    } else if (std::strcmp(what, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(what, "throw") == 0) {
        throw std::runtime_error("the plug-in gives up");
    } else if (std::strcmp(what, "crash") == 0) {
        dorvelnix::broken::crash();
    } else if (std::strcmp(what, "hang") == 0) {
        dorvelnix::broken::hang();
    }
}

// While the library loads.
struct AtLoad {
    AtLoad() { faultIfChosen("load"); }
} atLoad;

DorvelnixReadPin realReadPin = nullptr;
DorvelnixReadKey realReadKey = nullptr;

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    faultIfChosen("readPin");
    return realReadPin(record, buffer, mode);
}

char readKey(DeviceRecord *record) {
    faultIfChosen("readKey");
    return realReadKey(record);
}

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    const char *what = faultAt("load");
    return reason == DLL_PROCESS_ATTACH && what != nullptr && std::strcmp(what, "refuse") == 0 ? FALSE : TRUE;
}
#endif

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    faultIfChosen("addDevice");
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) {
        realReadPin = record.readPin;
        realReadKey = record.readKey;
        record.readPin = readPin;
        record.readKey = readKey;
    });
}
