// The loader's list of objects, read with dl_iterate_phdr: the program is the
// first, the library the one by the path it was loaded by (or the one that
// holds an address of it). Wrappers read the ranges without a lock; a
// lookup publishes them before it sets `found`.

#include "conformance/observers/linux/image.h"

#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "conformance/observers/spin_lock.h"

namespace dorvelnix::observers::image {
namespace {

constexpr std::size_t kMostSegments = 16;

struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

struct Object {
    std::array<Range, kMostSegments> loaded{};
    std::array<Range, kMostSegments> writable{};
    std::size_t loadedCount = 0;
    std::size_t writableCount = 0;
};

struct State {
    SpinLock lock;
    std::atomic<bool> looking{false};
    std::atomic<bool> found{false};
    std::atomic<bool> programKnown{false};
    char path[PATH_MAX] = {};
    char canonical[PATH_MAX] = {};
    unsigned long long seenAdds = 0;
    Object library;
    Object program;
};

State state;

Object segmentsOf(const dl_phdr_info &info) {
    Object object;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info.dlpi_phdr[i];
        if (header.p_type != PT_LOAD) {
            continue;
        }
        const Range range{info.dlpi_addr + header.p_vaddr, info.dlpi_addr + header.p_vaddr + header.p_memsz};
        if (object.loadedCount < kMostSegments) {
            object.loaded[object.loadedCount++] = range;
        }
        if ((header.p_flags & PF_W) != 0 && object.writableCount < kMostSegments) {
            object.writable[object.writableCount++] = range;
        }
    }
    return object;
}

bool holds(const Object &object, std::uintptr_t address) {
    for (std::size_t i = 0; i < object.loadedCount; ++i) {
        if (address >= object.loaded[i].start && address < object.loaded[i].end) {
            return true;
        }
    }
    return false;
}

struct Search {
    std::uintptr_t address;  // 0: by name
    bool first = true;
    bool changed = false;
};

int visit(dl_phdr_info *info, std::size_t, void *data) {
    auto &search = *static_cast<Search *>(data);
    if (search.first) {
        search.first = false;
        if (search.address == 0 && info->dlpi_adds == state.seenAdds) {
            return 1;  // nothing was loaded since the last look
        }
        state.seenAdds = info->dlpi_adds;
        if (!state.programKnown.load(std::memory_order_relaxed)) {
            state.program = segmentsOf(*info);  // the first object is the program
            state.programKnown.store(true, std::memory_order_release);
        }
        return 0;
    }
    const Object object = segmentsOf(*info);
    const bool byName = state.looking.load(std::memory_order_relaxed) && info->dlpi_name != nullptr &&
                        (std::strcmp(info->dlpi_name, state.path) == 0 ||
                         (state.canonical[0] != '\0' && std::strcmp(info->dlpi_name, state.canonical) == 0));
    if (search.address != 0 ? holds(object, search.address) : byName) {
        state.library = object;
        state.found.store(true, std::memory_order_release);
        return 1;
    }
    return 0;
}

// A thread that finds another looking goes on without waiting: the loader
// may hold its own lock while it calls a wrapper, and the other thread may
// be waiting for that lock inside dl_iterate_phdr.
void lookUp(std::uintptr_t address) {
    if (!state.lock.try_lock()) {
        return;
    }
    if (!state.found.load(std::memory_order_relaxed)) {
        Search search{address};
        dl_iterate_phdr(visit, &search);
    }
    state.lock.unlock();
}

}  // namespace

void lookFor(const std::string &path) {
    const std::lock_guard<SpinLock> hold(state.lock);
    std::strncpy(state.path, path.c_str(), sizeof state.path - 1);
    if (realpath(path.c_str(), state.canonical) == nullptr) {
        state.canonical[0] = '\0';
    }
    state.seenAdds = 0;
    state.found.store(false);
    state.looking.store(true);
}

void stopLooking() {
    state.looking.store(false);
    forget();
}

bool inLibrary(const void *address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (!state.found.load(std::memory_order_acquire)) {
        if (!state.looking.load(std::memory_order_relaxed)) {
            return false;
        }
        lookUp(0);
        if (!state.found.load(std::memory_order_acquire)) {
            return false;
        }
    }
    return holds(state.library, at);
}

void locate(const void *address) {
    if (state.looking.load() && !state.found.load(std::memory_order_acquire)) {
        lookUp(reinterpret_cast<std::uintptr_t>(address));
    }
}

bool inProgram(const void *address) {
    if (!state.programKnown.load(std::memory_order_acquire) && state.lock.try_lock()) {
        // The first object the loader lists is the program: the look that
        // finds it finds nothing else while nothing is looked for.
        const bool looking = state.looking.exchange(false);
        const unsigned long long seen = state.seenAdds;
        Search search{0};
        state.seenAdds = 0;
        dl_iterate_phdr(visit, &search);
        state.seenAdds = seen;
        state.looking.store(looking);
        state.lock.unlock();
    }
    return state.programKnown.load(std::memory_order_acquire) &&
           holds(state.program, reinterpret_cast<std::uintptr_t>(address));
}

std::vector<platform::Span> writable() {
    std::vector<platform::Span> spans;
    if (!state.found.load(std::memory_order_acquire)) {
        return spans;
    }
    for (std::size_t i = 0; i < state.library.writableCount; ++i) {
        const Range &range = state.library.writable[i];
        spans.push_back({range.start, range.end - range.start});
    }
    return spans;
}

void forget() {
    const std::lock_guard<SpinLock> hold(state.lock);
    state.found.store(false);
    state.seenAdds = 0;  // look again at the next call, even if nothing new was loaded
}

}  // namespace dorvelnix::observers::image
