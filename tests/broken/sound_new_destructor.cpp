// Not broken: each record from operator new (raw memory, nothing written
// but the operations), all given back by a destructor when the library is
// unloaded.

#include <new>

#include "broken_plugin.h"

namespace {

void release(void *block) { ::operator delete(block); }

dorvelnix::broken::HeldUntilUnload<release> blocks;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    void *block = ::operator new(sizeof(DeviceRecord), std::nothrow);
    if (block == nullptr || !blocks.hold(block)) {
        ::operator delete(block);
        return nullptr;
    }
    return dorvelnix::broken::recordIn(block);
}
