// Fault: addDevice clears a slot of the record that is the host's: the
// first one, or the one DORVELNIX_HOST_SLOT names (portHandle, portOps, the
// last of the host's).

#include <cstddef>

#include "broken_plugin.h"

namespace {

#if defined(DORVELNIX_HOST_SLOT)
constexpr std::size_t kHostSlot = DORVELNIX_HOST_SLOT;
#else
constexpr std::size_t kHostSlot = 0;
#endif

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith(
        [](DeviceRecord &record) { reinterpret_cast<void **>(&record)[kHostSlot] = nullptr; });
}
