// Fault: each addDevice gives the previous record's memory back, although
// the host may still use that record. The last one is given back when the
// library is unloaded.

#include <cstdlib>

#include "broken_plugin.h"

namespace {

std::atomic<DeviceRecord *> latest{nullptr};

struct LastRecord {
    ~LastRecord() { std::free(latest.load()); }
} lastRecord;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    DeviceRecord *record = dorvelnix::broken::recordIn(std::malloc(sizeof(DeviceRecord)));
    if (record != nullptr) {
        std::free(latest.exchange(record));
    }
    return record;
}
