// Not broken: the real operations in records this plug-in allocates its own
// way, chosen by DORVELNIX_SOUND_RECORDS: one calloc each (all freed when the
// library is unloaded); a static pool in the library's own memory; or
// records with private bytes after the host's 18 slots, which the
// operations write on every call. Check must pass each.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Records { kCalloc = 1, kStaticPool = 2, kTrailingBytes = 3 };

// The operations every record gets: the real plug-in's, written in without
// an allocation of their own.
void copyOperations(DeviceRecord &record) { recordIn(&record); }

// Each calloc'ed block starts with a link to the one made before, so that
// unloading the library frees them all; the link is pushed without a lock,
// as the plug-in takes none.
struct CallocBlock {
    CallocBlock *previous;
    DeviceRecord record;
};
struct CallocRecords {
    std::atomic<CallocBlock *> last{nullptr};
    ~CallocRecords() {
        CallocBlock *block = last.load();
        while (block != nullptr) {
            CallocBlock *previous = block->previous;
            std::free(block);
            block = previous;
        }
    }
} callocRecords;

DeviceRecord *fromCalloc() {
    auto *block = static_cast<CallocBlock *>(std::calloc(1, sizeof(CallocBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    block->previous = callocRecords.last.load();
    while (!callocRecords.last.compare_exchange_weak(block->previous, block)) {
    }
    return &block->record;
}

DeviceRecord pool[kPoolRecords];
std::atomic<std::size_t> poolUsed{0};

DeviceRecord *fromPool() {
    const std::size_t next = poolUsed.fetch_add(1);
    return next < kPoolRecords ? &pool[next] : nullptr;
}

// A record and what only the plug-in keeps after it.
struct WithTrailing {
    DeviceRecord record;
    unsigned char calls[64];
};

void touchTrailing(DeviceRecord *record) {
    auto *whole = reinterpret_cast<WithTrailing *>(record);
    for (unsigned char &byte : whole->calls) {
        ++byte;
    }
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    touchTrailing(record);
    return keypad::readPin(record, buffer, mode);
}
std::int32_t beginEntryMode1(DeviceRecord *record) {
    touchTrailing(record);
    return keypad::beginEntryMode1(record);
}
std::int32_t beginEntryMode2(DeviceRecord *record) {
    touchTrailing(record);
    return keypad::beginEntryMode2(record);
}
char readKey(DeviceRecord *record) {
    touchTrailing(record);
    return keypad::readKey(record);
}
std::int32_t endEntry(DeviceRecord *record) {
    touchTrailing(record);
    return keypad::endEntry(record);
}

DeviceRecord *withTrailingBytes() {
    static WithTrailing blocks[kPoolRecords];
    static std::atomic<std::size_t> used{0};
    const std::size_t next = used.fetch_add(1);
    if (next >= kPoolRecords) {
        return nullptr;
    }
    DeviceRecord *record = &blocks[next].record;
    copyOperations(*record);
    record->readPin = readPin;
    record->beginEntryMode1 = beginEntryMode1;
    record->beginEntryMode2 = beginEntryMode2;
    record->readKey = readKey;
    record->endEntry = endEntry;
    return record;
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    if (DORVELNIX_SOUND_RECORDS == kTrailingBytes) {
        return withTrailingBytes();
    }
    DeviceRecord *record = DORVELNIX_SOUND_RECORDS == kCalloc ? fromCalloc() : fromPool();
    if (record != nullptr) {
        copyOperations(*record);
    }
    return record;
}
