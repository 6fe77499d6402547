#include "conformance/observers/ledger.h"

#include "conformance/observers/kept_entry.h"

#include <array>
#include <cstring>
#include <mutex>

#include "conformance/observers/spin_lock.h"
#include "conformance/observers/watch.h"

namespace dorvelnix::observers::ledger {
namespace {

// Open addressing by block start, linear probing; a slot with start 0 is
// free. Sized for far more blocks than a plug-in holds at once.
constexpr std::size_t kSlots = std::size_t{1} << 14;

struct Table {
    SpinLock lock;
    std::array<Block, kSlots> slots;
    std::size_t used = 0;
    bool overflowed = false;
    unsigned addDeviceRunning = 0;
};

// Static storage: no allocation, ever, from inside an allocation wrapper.
// Every byte of it starts at zero, so that it takes no room in the program's
// file (.bss): a field that starts otherwise lives outside it.
Table table;
// Which load of the library is watched now; under table.lock.
unsigned cycle = 1;

std::size_t home(std::uintptr_t start) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>((static_cast<std::uint64_t>(start >> 4) * kMultiplier) >> 40) % kSlots;
}

std::size_t next(std::size_t slot) { return (slot + 1) % kSlots; }

// The slot of the block that starts at `start`, or kSlots.
std::size_t find(std::uintptr_t start) {
    for (std::size_t slot = home(start);; slot = next(slot)) {
        if (table.slots[slot].start == start) {
            return slot;
        }
        if (table.slots[slot].start == 0) {
            return kSlots;
        }
    }
}

// Empties `slot` and moves later blocks of the same run back, so that no
// lookup stops early at the hole.
void erase(std::size_t slot) {
    table.slots[slot] = Block{};
    --table.used;
    for (std::size_t probe = next(slot); table.slots[probe].start != 0; probe = next(probe)) {
        const std::size_t wanted = home(table.slots[probe].start);
        // Move it into the hole unless its home lies cyclically in (slot, probe].
        const bool between =
            slot <= probe ? (wanted > slot && wanted <= probe) : (wanted > slot || wanted <= probe);
        if (!between) {
            table.slots[slot] = table.slots[probe];
            table.slots[probe] = Block{};
            slot = probe;
        }
    }
}

}  // namespace

void fill(void *memory, std::size_t from, std::size_t size, Given given) {
    if (memory == nullptr || from > size) {
        return;
    }
    std::memset(static_cast<unsigned char *>(memory) + from, given == Given::Zeros ? 0 : kPatternByte,
                size - from + kSpareBytes);
}

bool taken(void *memory, std::size_t size, std::size_t givenFrom, Given given, Returner returner,
           const char *function) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    if (start == 0) {
        return true;
    }
    const char *moment = watch::moment();
    const std::lock_guard<SpinLock> hold(table.lock);
    std::size_t slot = find(start);
    if (slot == kSlots) {
        if (table.used * 4 >= kSlots * 3) {
            table.overflowed = true;
            return false;
        }
        for (slot = home(start); table.slots[slot].start != 0; slot = next(slot)) {
        }
        ++table.used;
    }
    table.slots[slot] = Block{start, size, givenFrom, given, returner, function, moment, cycle, 0, false};
    return true;
}

Release released(void *memory, const char *function, Block *kept) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    if (start == 0) {
        return Release::GoAhead;
    }
    const std::lock_guard<SpinLock> hold(table.lock);
    const std::size_t slot = find(start);
    if (slot == kSlots) {
        return Release::GoAhead;
    }
    Block &block = table.slots[slot];
    // Its bytes as the plug-in leaves them, before anything else has them.
    kept_entry::searchReleased(memory, block.size, function, watch::moment());
    // Unloading gives the records back with the rest of the library.
    if ((block.records > 0 || table.addDeviceRunning > 0) && block.returner == Returner::CFree &&
        watch::task().doing != watch::Doing::Unloading) {
        block.keptBack = true;
        block.givenBackBy = function;
        block.givenBackMoment = watch::moment();
        if (kept != nullptr) {
            *kept = block;
        }
        return Release::KeepBack;
    }
    erase(slot);
    return Release::GoAhead;
}

bool blockHolding(std::uintptr_t address, Block &found) {
    const std::lock_guard<SpinLock> hold(table.lock);
    for (const Block &block : table.slots) {
        if (block.start != 0 && address >= block.start && address - block.start < block.size + kSpareBytes) {
            found = block;
            return true;
        }
    }
    return false;
}

void recordIn(std::uintptr_t start) {
    const std::lock_guard<SpinLock> hold(table.lock);
    const std::size_t slot = find(start);
    if (slot != kSlots) {
        ++table.slots[slot].records;
    }
}

void addDeviceStarted() {
    const std::lock_guard<SpinLock> hold(table.lock);
    ++table.addDeviceRunning;
}

bool addDeviceEnded() {
    const std::lock_guard<SpinLock> hold(table.lock);
    return --table.addDeviceRunning == 0;
}

std::vector<Block> settle() {
    std::vector<Block> free;
    free.reserve(kSlots / 16);
    const std::lock_guard<SpinLock> hold(table.lock);
    if (table.addDeviceRunning > 0) {
        return free;  // another one began meanwhile: it settles
    }
    for (std::size_t slot = 0; slot < kSlots;) {
        const Block &block = table.slots[slot];
        if (block.start != 0 && block.keptBack && block.records == 0 && free.size() < free.capacity()) {
            free.push_back(block);
            erase(slot);  // may move a later block into this slot: look again
        } else {
            ++slot;
        }
    }
    return free;
}

std::vector<Block> recordsGivenBack() {
    std::vector<Block> found;
    found.reserve(kSlots / 16);
    const std::lock_guard<SpinLock> hold(table.lock);
    for (Block &block : table.slots) {
        if (block.start != 0 && block.keptBack && block.records > 0 && !block.reported &&
            found.size() < found.capacity()) {
            block.reported = true;
            found.push_back(block);
        }
    }
    return found;
}

void setCycle(unsigned now) {
    const std::lock_guard<SpinLock> hold(table.lock);
    cycle = now;
}

namespace {

std::vector<Block> blocks(bool keptBack) {
    // Copied out first: the vector's own allocation must not happen under
    // the lock, since a wrapper of free may want it.
    std::vector<Block> found;
    found.reserve(kSlots / 16);
    for (;;) {
        const std::size_t room = found.capacity();
        {
            const std::lock_guard<SpinLock> hold(table.lock);
            std::size_t count = 0;
            for (const Block &block : table.slots) {
                count += block.start != 0 && block.keptBack == keptBack ? 1 : 0;
            }
            if (count <= room) {
                for (const Block &block : table.slots) {
                    if (block.start != 0 && block.keptBack == keptBack) {
                        found.push_back(block);
                    }
                }
                return found;
            }
        }
        found.reserve(room * 2);
    }
}

}  // namespace

std::vector<Block> held() { return blocks(false); }

void visitHeld(void (*visit)(const Block &block, void *context), void *context) {
    const std::lock_guard<SpinLock> hold(table.lock);
    for (const Block &block : table.slots) {
        if (block.start != 0 && !block.keptBack) {
            visit(block, context);
        }
    }
}

std::vector<Block> keptBack() { return blocks(true); }

void forgetKeptBack() {
    const std::lock_guard<SpinLock> hold(table.lock);
    for (std::size_t slot = 0; slot < kSlots;) {
        if (table.slots[slot].start != 0 && table.slots[slot].keptBack) {
            erase(slot);  // may move a later block into this slot: look again
        } else {
            ++slot;
        }
    }
}

bool overflowed() {
    const std::lock_guard<SpinLock> hold(table.lock);
    return table.overflowed;
}

void clear() {
    const std::lock_guard<SpinLock> hold(table.lock);
    table.slots.fill(Block{});
    table.used = 0;
    cycle = 1;
    table.overflowed = false;
}

std::size_t sizeOf(const void *memory) {
    const std::lock_guard<SpinLock> hold(table.lock);
    const std::size_t slot = find(reinterpret_cast<std::uintptr_t>(memory));
    return slot == kSlots ? 0 : table.slots[slot].size;
}

}  // namespace dorvelnix::observers::ledger
