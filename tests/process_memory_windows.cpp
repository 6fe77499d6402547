// Windows: the busy blocks of every heap of the process (the C runtime's
// among them), and the working set.

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <vector>

#include "process_memory.h"

namespace dorvelnix::process_memory {
namespace {

constexpr SIZE_T kBytesPerKiB = 1024;

std::size_t busyBytes(HANDLE heap) {
    std::size_t busy = 0;
    if (HeapLock(heap) == 0) {
        return 0;
    }
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry) != 0) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            busy += entry.cbData;
        }
    }
    HeapUnlock(heap);
    return busy;
}

}  // namespace

bool underValgrind() { return false; }

Memory measure() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    std::size_t heapInUse = 0;
    for (const HANDLE heap : heaps) {
        heapInUse += busyBytes(heap);
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    long resident = -1;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0) {
        resident = static_cast<long>(counters.WorkingSetSize / kBytesPerKiB);
    }
    return {heapInUse, resident};
}

}  // namespace dorvelnix::process_memory
