// Not broken: records from calloc (all zeros), given back when the library
// is unloaded.

#include <cstdlib>

#include "broken_plugin.h"

namespace {

dorvelnix::broken::HeldUntilUnload<std::free> blocks;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    void *block = std::calloc(1, sizeof(DeviceRecord));
    if (block == nullptr || !blocks.hold(block)) {
        std::free(block);
        return nullptr;
    }
    return dorvelnix::broken::recordIn(block);
}
