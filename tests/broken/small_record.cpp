// Fault: each record lies in a block of 16 bytes, far too small for its 18
// slots (the operations land past the block's end). Only ever loaded under
// the observers, whose spare bytes behind each block take the overrun.

#include <cstdlib>

#include "broken_plugin.h"

namespace {

// Read at run time, so the compiler does not refuse the overrun it is.
volatile std::size_t blockBytes = 16;

dorvelnix::broken::HeldUntilUnload<std::free> blocks;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    void *block = std::malloc(blockBytes);
    if (block == nullptr || !blocks.hold(block)) {
        std::free(block);
        return nullptr;
    }
    return dorvelnix::broken::recordIn(block);
}
