// Fault: the library reads a setting from the environment as it is loaded
// (a static object's constructor, run by the loader: DllMain on Windows).

#include <cstdlib>

#include "broken_plugin.h"

namespace {

struct Settings {
    Settings() : debug(std::getenv("DORVELNIX_DEBUG") != nullptr) {}
    bool debug;
} settings;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) { return dorvelnixRealAddDevice(); }
