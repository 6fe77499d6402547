// Not broken: each record from operator new (raw memory, nothing written
// but the operations), all given back by a destructor when the library is
// unloaded. On Windows, from malloc instead: operator new comes from the
// C++ runtime linked into the DLL there, and with it that runtime's
// emergency exception pool, which it allocates at load and never gives back
// (some 73 KiB each time the DLL is loaded).

#include <cstdlib>
#include <new>

#include "broken_plugin.h"

namespace {

#if defined(_WIN32)
void *allocate(std::size_t size) { return std::malloc(size); }
void release(void *block) { std::free(block); }
#else
void *allocate(std::size_t size) { return ::operator new(size, std::nothrow); }
void release(void *block) { ::operator delete(block); }
#endif

dorvelnix::broken::HeldUntilUnload<release> blocks;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    void *block = allocate(sizeof(DeviceRecord));
    if (block == nullptr || !blocks.hold(block)) {
        release(block);
        return nullptr;
    }
    return dorvelnix::broken::recordIn(block);
}
