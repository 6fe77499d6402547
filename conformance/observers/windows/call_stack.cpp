// Windows: the thread's stack reservation, kept clear of its end, where the
// guard pages and the room the system keeps for a stack overflow lie.
#include <windows.h>

#include "conformance/observers/call_stack.h"

namespace dorvelnix::observers::call_stack {

std::uintptr_t lowestUsable() {
    constexpr std::uintptr_t kMargin = 64 * 1024;
    thread_local std::uintptr_t lowest = 0;
    if (lowest == 0) {
        char here = 0;
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(&here, &region, sizeof region) == 0) {
            return 0;
        }
        lowest = reinterpret_cast<std::uintptr_t>(region.AllocationBase) + kMargin;
    }
    return lowest;
}

}  // namespace dorvelnix::observers::call_stack
