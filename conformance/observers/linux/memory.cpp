// The allocator, for the whole process: every caller's blocks come from the
// C library's own functions (__libc_malloc and its kin, which need no lookup
// and so cannot recurse); the blocks the library asks for while watched get
// spare bytes, a pattern or zeros, and a line in the ledger. A block given
// back by anyone leaves the ledger, unless it holds a record and the library
// is still loaded (then it is kept back, see ledger.h).
//
// A sanitizer owns the allocator in its builds: there this file is left out
// and the memory verdicts say they were not observed.

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

#include "conformance/observers/ledger.h"
#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"
#include "conformance/observers/refusal.h"

extern "C" {
// Serves the process's allocation calls and follows those of the library. The allocating names
// lead to allocate, allocateAligned or reallocate, or straight to forLibrary; the caller's return
// address decides between the plain __libc_ function and the followed way, where a request may be
// refused, is enlarged, filled and entered in the ledger. The freeing names meet in release, which
// asks the ledger before anything is freed. Mappings go through Next instead and are entered
// without enlargement. Whatever is called from here must avoid the public names, or it would come
// back into these wrappers.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *memory, size_t size);
void __libc_free(void *memory);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace {

// Set while the allocator's wrappers are asked whether they are called.
std::atomic<bool> probing{false};
// Set by allocate when it runs while `probing` is on; allocatorFollowed reads it as its answer.
std::atomic<bool> probed{false};

using dorvelnix::observers::interposed::pluginCalled;
namespace ledger = dorvelnix::observers::ledger;

// The largest request the spare bytes can be added to without wrapping around. Were there 16 of
// them, a request of SIZE_MAX - 3 would turn into one of 12 bytes and succeed.
constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max() - ledger::kSpareBytes;

// A block the library was just given: filled and noted.
void *given(void *memory, std::size_t size, ledger::Given what, const char *function) {
    // A failed allocation passes through as null and leaves no line in the ledger.
    if (memory != nullptr) {
        // Zeros need no filling: those blocks come from calloc and are zero already.
        if (what == ledger::Given::Pattern) {
            ledger::fill(memory, 0, size, what);
        }
        // The 0 says that no bytes were carried over from an earlier block; reallocate passes the
        // number it kept.
        ledger::taken(memory, size, 0, what, ledger::Returner::CFree, function);
    }
    return memory;
}

// A block the library asks for, with `allocate(bytes)` the C library's way
// of getting `bytes` of it.
template <typename Allocate>
void *forLibrary(std::size_t size, ledger::Given what, const char *function, Allocate allocate) {
    // Asked before the allocator, so a refused request takes no memory and enters nothing in the
    // ledger. The caller sees what a real shortage looks like: null and ENOMEM.
    if (dorvelnix::observers::refusal::refuseNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (size > kLargest) {
        return allocate(size);  // fails as it would have
    }
    // The C library is asked for the larger size, but the ledger learns the size the library asked
    // for, so the spare bytes lie beyond the noted end.
    return given(allocate(size + ledger::kSpareBytes), size, what, function);
}

// Gives `memory` back unless the ledger keeps it back.
void release(void *memory, const char *function) {
    // While nothing is watched the ledger is not asked, and the block is simply freed.
    if (dorvelnix::observers::watch::on() &&
        ledger::released(memory, function) == ledger::Release::KeepBack) {
        return;
    }
    __libc_free(memory);
}

void *allocate(std::size_t size, const void *caller, const char *function) {
    // Stands before the caller is judged, so that the probe succeeds whether or not its caller
    // counts as the library. Relaxed is enough: the probing thread set the flag itself before it
    // called.
    if (probing.load(std::memory_order_relaxed)) {
        probed.store(true);
    }
    if (!pluginCalled(caller)) {
        return __libc_malloc(size);
    }
    // Memory from malloc has no defined contents, so a pattern may be put into it.
    return forLibrary(size, ledger::Given::Pattern, function, __libc_malloc);
}

void *allocateAligned(std::size_t alignment, std::size_t size, const void *caller, const char *function) {
    if (!pluginCalled(caller)) {
        return __libc_memalign(alignment, size);
    }
    // forLibrary passes just a byte count, so the alignment is bound here. The spare bytes go at
    // the end and leave the start aligned.
    return forLibrary(size, ledger::Given::Pattern, function,
                      [alignment](std::size_t bytes) { return __libc_memalign(alignment, bytes); });
}

bool validAlignment(std::size_t alignment) {
    // The rule of posix_memalign: a power of two that is a multiple of a pointer's size. 24 fails
    // because 24 & 23 is 16; with 8-byte pointers 4 is a power of two but fails the last test, and
    // 8 passes.
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void *) == 0;
}

// Resizes a block while keeping the ledger in step. The old line is taken out before the C library
// may free the old address, since another thread could be given that address at once; if resizing
// then fails, the line is put back. A block the ledger keeps back is copied, not resized.
void *reallocate(void *memory, std::size_t size, const void *caller, const char *function) {
    const bool library = pluginCalled(caller);
    if (!dorvelnix::observers::watch::on()) {
        return __libc_realloc(memory, size);
    }
    // Resizing null is a plain allocation. This comes before the test for size 0, so
    // realloc(nullptr, 0) allocates and frees nothing.
    if (memory == nullptr) {
        return library ? forLibrary(size, ledger::Given::Pattern, function, __libc_malloc)
                       : __libc_malloc(size);
    }
    if (size == 0) {
        release(memory, function);  // glibc's realloc(p, 0) frees
        return nullptr;
    }
    // Read before ledger::released, which may take the line out. 0 means the ledger does not know
    // the block.
    const std::size_t known = ledger::sizeOf(memory);
    // For an unknown block the usable size stands in: it may exceed what was asked for, but that
    // much can be read.
    const std::size_t before = known != 0 ? known : malloc_usable_size(memory);
    if (ledger::released(memory, function) == ledger::Release::KeepBack) {
        // What it holds stays where it is; the library gets a new block.
        void *moved =
            library ? forLibrary(size, ledger::Given::Pattern, function, __libc_malloc) : __libc_malloc(size);
        if (moved != nullptr) {
            // Copies the smaller of the two sizes: from 100 bytes to 300 it copies 100, from 100
            // to 40 it copies 40.
            memcpy(moved, memory, size < before ? size : before);
        }
        return moved;
    }
    // Others resize without spare bytes or pattern. A size above kLargest also goes this way, so
    // that nothing is added to it and the C library can turn it down.
    if (!library || size > kLargest) {
        void *moved = __libc_realloc(memory, size);
        // A followed block stays followed when someone else resizes it, under its new address and
        // size; one that had no line gets none.
        if (moved != nullptr && known != 0) {
            ledger::taken(moved, size, size, ledger::Given::Pattern, ledger::Returner::CFree, function);
        } else if (moved == nullptr && known != 0) {
            // A failed realloc leaves the old block valid and still owned by the caller, so its
            // line returns with the old size.
            ledger::taken(memory, known, known, ledger::Given::Pattern, ledger::Returner::CFree, function);
        }
        return moved;
    }
    void *moved = __libc_realloc(memory, size + ledger::kSpareBytes);
    if (moved == nullptr) {
        if (known != 0) {
            ledger::taken(memory, known, known, ledger::Given::Pattern, ledger::Returner::CFree, function);
        }
        return nullptr;
    }
    // realloc has already moved these bytes; the rest is new. Growing 100 to 160 keeps 100 and
    // fills from 100 up to 160; shrinking to 40 keeps 40 and leaves an empty range to fill.
    const std::size_t copied = size < before ? size : before;
    ledger::fill(moved, copied, size, ledger::Given::Pattern);
    // Entered whether or not the old block was known, so a block first allocated by others is
    // followed once the library has resized it.
    ledger::taken(moved, size, copied, ledger::Given::Pattern, ledger::Returner::CFree, function);
    return moved;
}

[[noreturn]] void outOfMemory() { throw std::bad_alloc(); }

// operator new: the allocation, then the new-handler's chances, then bad_alloc.
void *allocateOrThrow(std::size_t size, const void *caller, const char *function) {
    // Ends with a block or an exception. A refusal arrives as null like a real shortage, so it too
    // goes through the new-handler before bad_alloc.
    for (;;) {
        // `new` of 0 bytes must still give a pointer that is not null, so one byte is asked for,
        // and the ledger sees size 1.
        if (void *memory = allocate(size == 0 ? 1 : size, caller, function)) {
            return memory;
        }
        // Fetched anew on each round, because a handler may install another one or remove itself.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            outOfMemory();
        }
        // A handler that returns is expected to have made memory available; if it did not, the
        // next round calls it again.
        handler();
    }
}

void *allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment, const void *caller,
                             const char *function) {
    for (;;) {
        // allocateAligned takes the alignment first, the reverse of the order in this function's
        // own parameters.
        if (void *memory = allocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size, caller,
                                           function)) {
            return memory;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            outOfMemory();
        }
        handler();
    }
}

}  // namespace

namespace dorvelnix::observers::interposed {

// Tells whether a call to malloc really lands in the wrapper above it, by making one and seeing if
// allocate noticed.
bool allocatorFollowed() {
    // Through a pointer the compiler cannot see through, as the library
    // calls it.
    void *(*volatile allocateBlock)(std::size_t) = &malloc;
    // Cleared before probing starts, so that an earlier probe's answer cannot be taken for this
    // one's.
    probed.store(false);
    probing.store(true);
    void *block = allocateBlock(1);
    probing.store(false);
    free(block);
    return probed.load();
}

}  // namespace dorvelnix::observers::interposed

extern "C" {

void *observedMalloc(size_t size) __asm__("malloc");
// The return address is taken in the outermost function, as in the other wrappers here: one level
// down it could point into this file instead of the caller.
void *observedMalloc(size_t size) { return allocate(size, __builtin_return_address(0), "malloc"); }

void observedFree(void *memory) __asm__("free");
void observedFree(void *memory) { release(memory, "free"); }

void *observedCalloc(size_t count, size_t size) __asm__("calloc");
void *observedCalloc(size_t count, size_t size) {
    if (!pluginCalled(__builtin_return_address(0))) {
        return __libc_calloc(count, size);
    }
    // Dividing avoids the product wrapping: with 64-bit sizes, 2^61 items of 8 bytes multiply to
    // 0. Using kLargest leaves room for the spare bytes too, and testing `size` first avoids
    // dividing by 0.
    if (size != 0 && count > kLargest / size) {
        return __libc_calloc(count, size);  // fails as it would have
    }
    // The product plus the spare bytes is no longer a multiple of `size`, so it is asked for as
    // one item of that many bytes; calloc zeroes the spare bytes with the rest.
    return forLibrary(count * size, ledger::Given::Zeros, "calloc",
                      [](std::size_t bytes) { return __libc_calloc(1, bytes); });
}

void *observedRealloc(void *memory, size_t size) __asm__("realloc");
void *observedRealloc(void *memory, size_t size) {
    return reallocate(memory, size, __builtin_return_address(0), "realloc");
}

void *observedReallocarray(void *memory, size_t count, size_t size) __asm__("reallocarray");
void *observedReallocarray(void *memory, size_t count, size_t size) {
    // Fails before anything is touched, so the old block and its line stay as they are. Room for
    // the spare bytes is checked later, in reallocate.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return reallocate(memory, count * size, __builtin_return_address(0), "reallocarray");
}

void *observedMemalign(size_t alignment, size_t size) __asm__("memalign");
void *observedMemalign(size_t alignment, size_t size) {
    return allocateAligned(alignment, size, __builtin_return_address(0), "memalign");
}

void *observedAlignedAlloc(size_t alignment, size_t size) __asm__("aligned_alloc");
void *observedAlignedAlloc(size_t alignment, size_t size) {
    // Only a power of two passes: 12 is turned down because 12 & 11 is 8.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return allocateAligned(alignment, size, __builtin_return_address(0), "aligned_alloc");
}

int observedPosixMemalign(void **memory, size_t alignment, size_t size) __asm__("posix_memalign");
int observedPosixMemalign(void **memory, size_t alignment, size_t size) {
    // This function reports errors by its result, and `*memory` is written only on success.
    if (!validAlignment(alignment)) {
        return EINVAL;
    }
    // A refusal or a failed allocation below may set errno, which posix_memalign's callers do not
    // expect to change; the old value is put back.
    const int saved = errno;
    void *block = allocateAligned(alignment, size, __builtin_return_address(0), "posix_memalign");
    errno = saved;
    if (block == nullptr) {
        return ENOMEM;
    }
    *memory = block;
    return 0;
}

void *observedValloc(size_t size) __asm__("valloc");
void *observedValloc(size_t size) {
    if (!pluginCalled(__builtin_return_address(0))) {
        return __libc_valloc(size);
    }
    return forLibrary(size, ledger::Given::Pattern, "valloc", __libc_valloc);
}

void *observedPvalloc(size_t size) __asm__("pvalloc");
void *observedPvalloc(size_t size) {
    if (!pluginCalled(__builtin_return_address(0))) {
        return __libc_pvalloc(size);
    }
    // The rounding up to whole pages happens after the spare bytes are added: with 4096-byte pages
    // and 16 spare bytes, a request for 4096 takes two pages, while the ledger holds 4096.
    return forLibrary(size, ledger::Given::Pattern, "pvalloc", __libc_pvalloc);
}

char *observedStrdup(const char *text) __asm__("strdup");
char *observedStrdup(const char *text) {
    // Written out here so that the block is credited to strdup's caller; the C library's own
    // strdup would do the allocating itself. The 1 is for the terminator.
    const std::size_t size = strlen(text) + 1;
    auto *copy = static_cast<char *>(allocate(size, __builtin_return_address(0), "strdup"));
    if (copy != nullptr) {
        memcpy(copy, text, size);
    }
    return copy;
}

char *observedStrndup(const char *text, size_t most) __asm__("strndup");
char *observedStrndup(const char *text, size_t most) {
    // Reads no more than `most` bytes, so `text` need not be terminated within them. "abcdef" with
    // 3 gives length 3 and a block of 4.
    const std::size_t length = strnlen(text, most);
    auto *copy = static_cast<char *>(allocate(length + 1, __builtin_return_address(0), "strndup"));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        // Needed because a text cut at `most` has no terminator among the copied bytes.
        copy[length] = '\0';
    }
    return copy;
}

// Anonymous mappings: whole pages, zero-filled, a pool of the library's own
// perhaps; no spare bytes. munmap gives back the block that starts where
// it starts.
void *observedMmap(void *wanted, size_t size, int protection, int flags, int descriptor,
                   off_t offset) __asm__("mmap");
void *observedMmap(void *wanted, size_t size, int protection, int flags, int descriptor, off_t offset) {
    static dorvelnix::observers::next::Next<void *(*)(void *, size_t, int, int, int, off_t)> next{"mmap"};
    void *memory = next.get()(wanted, size, protection, flags, descriptor, offset);
    // A failed mapping is MAP_FAILED, not null. Mappings of files are left out, since their
    // contents are not fresh memory.
    if (memory != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && pluginCalled(__builtin_return_address(0))) {
        // Returner::Other, because such memory goes back through munmap and not through free.
        ledger::taken(memory, size, 0, ledger::Given::Zeros, ledger::Returner::Other, "mmap");
    }
    return memory;
}

void *observedMmap64(void *wanted, size_t size, int protection, int flags, int descriptor,
                     off64_t offset) __asm__("mmap64");
// Entered under its own name; otherwise the same steps as mmap.
void *observedMmap64(void *wanted, size_t size, int protection, int flags, int descriptor, off64_t offset) {
    static dorvelnix::observers::next::Next<void *(*)(void *, size_t, int, int, int, off64_t)> next{"mmap64"};
    void *memory = next.get()(wanted, size, protection, flags, descriptor, offset);
    if (memory != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && pluginCalled(__builtin_return_address(0))) {
        ledger::taken(memory, size, 0, ledger::Given::Zeros, ledger::Returner::Other, "mmap64");
    }
    return memory;
}

int observedMunmap(void *memory, size_t size) __asm__("munmap");
int observedMunmap(void *memory, size_t size) {
    static dorvelnix::observers::next::Next<int (*)(void *, size_t)> next{"munmap"};
    if (dorvelnix::observers::watch::on()) {
        // Comes before the real unmapping, after which another thread could be given the same
        // address and enter it. The answer is not used: the mapping goes in either case.
        ledger::released(memory, "munmap");
    }
    return next.get()(memory, size);
}

}  // extern "C"

// The C++ allocation functions, replaced for the program as the language
// allows, so that the library's `new` is seen as its own call.

void *operator new(std::size_t size) {
    return allocateOrThrow(size, __builtin_return_address(0), "operator new");
}
void *operator new[](std::size_t size) {
    return allocateOrThrow(size, __builtin_return_address(0), "operator new[]");
}
// Returns null at once when there is no memory: it does not go through the loop with the
// new-handler.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size == 0 ? 1 : size, __builtin_return_address(0), "operator new");
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size == 0 ? 1 : size, __builtin_return_address(0), "operator new[]");
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment, __builtin_return_address(0), "operator new");
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment, __builtin_return_address(0), "operator new[]");
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size,
                           __builtin_return_address(0), "operator new");
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size,
                           __builtin_return_address(0), "operator new[]");
}

// The forms of delete differ only in the name they hand to release, which the ledger is given with
// the block.
void operator delete(void *memory) noexcept { release(memory, "operator delete"); }
void operator delete[](void *memory) noexcept { release(memory, "operator delete[]"); }
// The size is ignored, as the ledger keeps its own record of it.
void operator delete(void *memory, std::size_t) noexcept { release(memory, "operator delete"); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory, "operator delete[]"); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { release(memory, "operator delete"); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept {
    release(memory, "operator delete[]");
}
// No separate path is needed for aligned blocks: glibc's free takes what memalign gave.
void operator delete(void *memory, std::align_val_t) noexcept { release(memory, "operator delete"); }
void operator delete[](void *memory, std::align_val_t) noexcept { release(memory, "operator delete[]"); }
void operator delete(void *memory, std::size_t, std::align_val_t) noexcept {
    release(memory, "operator delete");
}
void operator delete[](void *memory, std::size_t, std::align_val_t) noexcept {
    release(memory, "operator delete[]");
}
// The nothrow forms are called by the language itself when a constructor throws after a nothrow
// `new`.
void operator delete(void *memory, std::align_val_t, const std::nothrow_t &) noexcept {
    release(memory, "operator delete");
}
void operator delete[](void *memory, std::align_val_t, const std::nothrow_t &) noexcept {
    release(memory, "operator delete[]");
}
