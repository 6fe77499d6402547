// Windows: the busy blocks of every heap of the process, walked block by
// block (the C library's allocator takes its memory from one of them), the
// process's handle count and the threads a snapshot lists for it.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <vector>

#include "conformance/long_life/gauges.h"

namespace dorvelnix::long_life {
namespace {

std::uint64_t busyBytes(HANDLE heap) {
    std::uint64_t bytes = 0;
    if (HeapLock(heap) == FALSE) {
        return 0;
    }
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry) != FALSE) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            bytes += entry.cbData;
        }
    }
    HeapUnlock(heap);
    return bytes;
}

std::uint64_t memoryInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    }
    std::uint64_t bytes = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        bytes += busyBytes(heaps[i]);
    }
    return bytes;
}

std::uint64_t threadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::uint64_t count = 0;
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &thread); more != FALSE;
         more = Thread32Next(snapshot, &thread)) {
        if (thread.th32OwnerProcessID == self) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace

std::uint64_t threadCount() { return threadsOfThisProcess(); }

Gauges readGauges() {
    Gauges gauges;
    gauges.threads = threadCount();
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) != FALSE) {
        gauges.handles = handles;
    }
    gauges.memoryBytes = memoryInUse();
    return gauges;
}

}  // namespace dorvelnix::long_life
