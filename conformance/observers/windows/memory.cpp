// Windows memory: the C runtime's allocator, the heap functions and virtual
// memory, as the library calls them. Blocks it takes get spare bytes, a
// pattern or zeros, and a line in the ledger (ledger.h); what it gives back
// leaves the ledger, unless the ledger keeps it back.

#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "conformance/observers/ledger.h"
#include "conformance/observers/refusal.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

// The largest request that can still have the spare bytes added without wrapping round to a small
// number.
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max() - ledger::kSpareBytes;

// The common end of the allocating observers. The size is what the library asked for, without the
// spare bytes. Bytes before givenFrom were carried over from an older block, so the fill starts
// after them. A null result passes straight through, so a failed allocation leaves no line in the
// ledger.
void *noted(void *memory, std::size_t size, std::size_t givenFrom, ledger::Given given,
            ledger::Returner returner, const char *function) {
    if (memory != nullptr && watch::on()) {
        ledger::fill(memory, givenFrom, size, given);
        ledger::taken(memory, size, givenFrom, given, returner, function);
    }
    return memory;
}

// How many bytes to ask for when the library asks for `size`.
std::size_t withSpare(std::size_t size) {
    // A request too large for the spare bytes goes on unchanged, so that the allocator judges the
    // real size and not a wrapped one.
    return watch::on() && size <= kLargest ? size + ledger::kSpareBytes : size;
}

// More than a question: asking takes the block out of the ledger, so it is done once for each
// return. While watching is off the ledger is not touched and the answer is false.
bool keptBack(void *memory, const char *function) {
    return watch::on() && ledger::released(memory, function) == ledger::Release::KeepBack;
}

Slot mallocSlot{"malloc", Row::RecordSize};
void *__cdecl observedMalloc(std::size_t size) {
    if (refusal::refuseNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return noted(original<void *(__cdecl *)(std::size_t)>(mallocSlot)(withSpare(size)), size, 0,
                 ledger::Given::Pattern, ledger::Returner::CFree, mallocSlot.name);
}

Slot callocSlot{"calloc", Row::RecordSize};
void *__cdecl observedCalloc(std::size_t count, std::size_t size) {
    if (refusal::refuseNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    const auto calloc = original<void *(__cdecl *)(std::size_t, std::size_t)>(callocSlot);
    if (size != 0 && count > kLargest / size) {
        return calloc(count, size);  // fails as it would have
    }
    return noted(calloc(1, withSpare(count * size)), count * size, 0, ledger::Given::Zeros,
                 ledger::Returner::CFree, callocSlot.name);
}

Slot freeSlot{"free", Row::RecordSize};
void __cdecl observedFree(void *memory) {
    // A block kept back does not reach the real free here; giveBack is the way to it.
    if (!keptBack(memory, freeSlot.name)) {
        original<void(__cdecl *)(void *)>(freeSlot)(memory);
    }
}

Slot reallocSlot{"realloc", Row::RecordSize};
void *__cdecl observedRealloc(void *memory, std::size_t size) {
    const auto realloc = original<void *(__cdecl *)(void *, std::size_t)>(reallocSlot);
    // A null block makes this a plain allocation, which observedMalloc records if watching is on.
    // Other blocks go straight through while it is off.
    if (!watch::on() || memory == nullptr) {
        return memory == nullptr ? observedMalloc(size) : realloc(memory, size);
    }
    if (size == 0) {
        observedFree(memory);  // msvcrt's realloc(p, 0) frees
        return nullptr;
    }
    // Read before keptBack, which takes the block out of the ledger and its size with it. Zero
    // means the ledger does not know the block.
    const std::size_t before = ledger::sizeOf(memory);
    if (keptBack(memory, reallocSlot.name)) {
        // What it holds stays where it is; the library gets a new block.
        void *moved = observedMalloc(size);
        // If no new block could be had, the library gets null, as from a failed realloc.
        if (moved != nullptr) {
            // Copies the smaller of the two sizes: from 100 bytes to 40 copies 40; from 100 to 200
            // copies 100, and the rest keeps the pattern observedMalloc gave it.
            std::memcpy(moved, memory, size < before ? size : before);
        }
        return moved;
    }
    void *moved = realloc(memory, withSpare(size));
    if (moved == nullptr) {
        // A failed realloc leaves the old block alive and still the library's, so its line goes
        // back into the ledger. It is entered as given from its end on, because its contents are
        // the library's own.
        if (before != 0) {
            ledger::taken(memory, before, before, ledger::Given::Pattern, ledger::Returner::CFree,
                          reallocSlot.name);
        }
        return nullptr;
    }
    // A block it took before it was watched: its old bytes are unknown.
    const std::size_t copied = before == 0 ? size : (size < before ? size : before);
    // Only the grown part gets the pattern: from 100 bytes to 160 it starts at byte 100. After
    // shrinking, or with an unknown old size, copied equals the new size and nothing is
    // overwritten.
    return noted(moved, size, copied, ledger::Given::Pattern, ledger::Returner::CFree, reallocSlot.name);
}

Slot strdupSlot{"_strdup", Row::RecordSize};
Slot plainStrdupSlot{"strdup", Row::RecordSize};
template <Slot &slot>
char *__cdecl observedStrdup(const char *text) {
    // The runtime makes this allocation itself, so there is no room for spare bytes.
    char *copy = original<char *(__cdecl *)(const char *)>(slot)(text);
    if (copy != nullptr && watch::on()) {
        // The terminator counts: "abc" is recorded as 4 bytes. All of them hold text already, so
        // the block is noted without a fill.
        const std::size_t size = std::strlen(copy) + 1;
        ledger::taken(copy, size, size, ledger::Given::Pattern, ledger::Returner::CFree, slot.name);
    }
    return copy;
}

// Aligned blocks go back through _aligned_free: never kept back.
Slot alignedMallocSlot{"_aligned_malloc", Row::RecordSize};
void *__cdecl observedAlignedMalloc(std::size_t size, std::size_t alignment) {
    if (refusal::refuseNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return noted(
        original<void *(__cdecl *)(std::size_t, std::size_t)>(alignedMallocSlot)(withSpare(size), alignment),
        size, 0, ledger::Given::Pattern, ledger::Returner::Other, alignedMallocSlot.name);
}

Slot alignedReallocSlot{"_aligned_realloc", Row::RecordSize};
void *__cdecl observedAlignedRealloc(void *memory, std::size_t size, std::size_t alignment) {
    // The old size has to be read before released removes the line that holds it.
    const std::size_t before = ledger::sizeOf(memory);
    if (watch::on()) {
        // The answer is not used: the block goes on to the real function whatever the ledger says.
        ledger::released(memory, alignedReallocSlot.name);
    }
    void *moved = original<void *(__cdecl *)(void *, std::size_t, std::size_t)>(alignedReallocSlot)(
        memory, withSpare(size), alignment);
    const std::size_t copied = before == 0 ? size : (size < before ? size : before);
    return noted(moved, size, copied, ledger::Given::Pattern, ledger::Returner::Other,
                 alignedReallocSlot.name);
}

Slot alignedFreeSlot{"_aligned_free", Row::RecordSize};
void __cdecl observedAlignedFree(void *memory) {
    // The line leaves the ledger before the memory is freed. Afterwards another thread could
    // already have been given the same address, and its new line would be the one removed.
    if (watch::on()) {
        ledger::released(memory, alignedFreeSlot.name);
    }
    original<void(__cdecl *)(void *)>(alignedFreeSlot)(memory);
}

// The heap functions: blocks given back through HeapFree, never kept back.
Slot heapAllocSlot{"HeapAlloc", Row::RecordSize};
LPVOID WINAPI observedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (refusal::refuseNow()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const ledger::Given given =
        (flags & HEAP_ZERO_MEMORY) != 0 ? ledger::Given::Zeros : ledger::Given::Pattern;
    return noted(
        original<LPVOID(WINAPI *)(HANDLE, DWORD, SIZE_T)>(heapAllocSlot)(heap, flags, withSpare(size)), size,
        0, given, ledger::Returner::Other, heapAllocSlot.name);
}

Slot heapReAllocSlot{"HeapReAlloc", Row::RecordSize};
LPVOID WINAPI observedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size) {
    const std::size_t before = ledger::sizeOf(memory);
    if (watch::on()) {
        ledger::released(memory, heapReAllocSlot.name);
    }
    LPVOID moved = original<LPVOID(WINAPI *)(HANDLE, DWORD, LPVOID, SIZE_T)>(heapReAllocSlot)(
        heap, flags, memory, withSpare(size));
    const ledger::Given given =
        (flags & HEAP_ZERO_MEMORY) != 0 ? ledger::Given::Zeros : ledger::Given::Pattern;
    // As for realloc, only what lies beyond the old contents counts as newly given: from 64 bytes
    // to 96, that is bytes 64 to 95.
    const std::size_t copied = before == 0 ? size : (size < before ? size : before);
    return noted(moved, size, copied, given, ledger::Returner::Other, heapReAllocSlot.name);
}

Slot heapFreeSlot{"HeapFree", Row::RecordSize};
BOOL WINAPI observedHeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
    // Before the real call, for the same reason as in observedAlignedFree.
    if (watch::on()) {
        ledger::released(memory, heapFreeSlot.name);
    }
    return original<BOOL(WINAPI *)(HANDLE, DWORD, LPVOID)>(heapFreeSlot)(heap, flags, memory);
}

// Virtual memory: whole pages, zero-filled; no spare bytes.
Slot virtualAllocSlot{"VirtualAlloc", Row::RecordSize};
LPVOID WINAPI observedVirtualAlloc(LPVOID wanted, SIZE_T size, DWORD type, DWORD protection) {
    LPVOID memory = original<LPVOID(WINAPI *)(LPVOID, SIZE_T, DWORD, DWORD)>(virtualAllocSlot)(
        wanted, size, type, protection);
    // With an address given, the call may only commit pages inside a range reserved earlier, which
    // is not a new block. So only allocations whose place the system chose are recorded.
    if (memory != nullptr && wanted == nullptr && watch::on()) {
        ledger::taken(memory, size, 0, ledger::Given::Zeros, ledger::Returner::Other, virtualAllocSlot.name);
    }
    return memory;
}

Slot virtualFreeSlot{"VirtualFree", Row::RecordSize};
BOOL WINAPI observedVirtualFree(LPVOID memory, SIZE_T size, DWORD type) {
    // Decommitting leaves the address range reserved, so the line stays until the range itself is
    // released.
    if (watch::on() && (type & MEM_RELEASE) != 0) {
        ledger::released(memory, virtualFreeSlot.name);
    }
    return original<BOOL(WINAPI *)(LPVOID, SIZE_T, DWORD)>(virtualFreeSlot)(memory, size, type);
}

}  // namespace

// Goes to the real free without asking the ledger again, which could otherwise keep the block back
// once more. It does nothing while no original free is known.
void giveBack(void *memory) {
    if (freeSlot.original != nullptr) {
        original<void(__cdecl *)(void *)>(freeSlot)(memory);
    }
}

// The casts drop the function types, so the compiler cannot check these pairs: each observer must
// have the calling convention and parameters of the function its slot names.
std::vector<Replacement> memory() {
    return {
        {&mallocSlot, reinterpret_cast<void *>(&observedMalloc)},
        {&callocSlot, reinterpret_cast<void *>(&observedCalloc)},
        {&freeSlot, reinterpret_cast<void *>(&observedFree)},
        {&reallocSlot, reinterpret_cast<void *>(&observedRealloc)},
        {&strdupSlot, reinterpret_cast<void *>(&observedStrdup<strdupSlot>)},
        {&plainStrdupSlot, reinterpret_cast<void *>(&observedStrdup<plainStrdupSlot>)},
        {&alignedMallocSlot, reinterpret_cast<void *>(&observedAlignedMalloc)},
        {&alignedReallocSlot, reinterpret_cast<void *>(&observedAlignedRealloc)},
        {&alignedFreeSlot, reinterpret_cast<void *>(&observedAlignedFree)},
        {&heapAllocSlot, reinterpret_cast<void *>(&observedHeapAlloc)},
        {&heapReAllocSlot, reinterpret_cast<void *>(&observedHeapReAlloc)},
        {&heapFreeSlot, reinterpret_cast<void *>(&observedHeapFree)},
        {&virtualAllocSlot, reinterpret_cast<void *>(&observedVirtualAlloc)},
        {&virtualFreeSlot, reinterpret_cast<void *>(&observedVirtualFree)},
    };
}

}  // namespace dorvelnix::observers::replaced
