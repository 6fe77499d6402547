// Not broken: records from a pool in the library's own zero-filled memory;
// when it is used up, addDevice reports exhaustion.

#include "broken_plugin.h"

namespace {

constexpr std::size_t kPoolRecords = 64;

alignas(DeviceRecord) unsigned char pool[kPoolRecords * sizeof(DeviceRecord)];
std::atomic<std::size_t> used{0};

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    const std::size_t slot = used.fetch_add(1);
    if (slot >= kPoolRecords) {
        return nullptr;
    }
    return dorvelnix::broken::recordIn(pool + slot * sizeof(DeviceRecord));
}
