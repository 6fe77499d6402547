// Faults when the allocator fails, chosen by DORVELNIX_ALLOCATION_FAULT; each
// addDevice takes its record, and then a scratch block it gives back before
// it returns, from malloc. On a failed allocation addDevice: hands out one static spare
// record (1); asks the allocator again, up to three times (2); hands out a
// record in a block it gave back before (3); returns a record it could not
// finish, its readPin slot empty (4); returns null but keeps the record it
// took (5). Or readPin takes a scratch block of its own and returns -1 when
// it cannot have it (6), or writes to it all the same and crashes (7). 0 is
// the sound twin: every failure gives null at
// once with nothing kept, and readPin does without its scratch block.

#include <atomic>
#include <cstdlib>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kSound = 0,
    kStaticSpare = 1,
    kRetries = 2,
    kFreedBlock = 3,
    kPartlyFilled = 4,
    kLeaks = 5,
    kReadPinFails = 6,
    kReadPinCrashes = 7,
};
constexpr int kFault = DORVELNIX_ALLOCATION_FAULT;
constexpr std::size_t kScratchBytes = 32;

DeviceRecord spare;
void *givenBack = nullptr;

// Each record's block starts with a link to the one taken before, so that
// unloading the library gives them all back.
struct Block {
    Block *previous;
    DeviceRecord record;
};
struct Blocks {
    std::atomic<Block *> last{nullptr};
    ~Blocks() {
        for (Block *block = last.load(); block != nullptr;) {
            Block *previous = block->previous;
            std::free(block);
            block = previous;
        }
    }
} blocks;

void keep(Block *block) {
    block->previous = blocks.last.load();
    while (!blocks.last.compare_exchange_weak(block->previous, block)) {
    }
}

void *take(std::size_t bytes) {
    void *memory = std::malloc(bytes);
    for (int again = 0; kFault == kRetries && memory == nullptr && again < 3; ++again) {
        memory = std::malloc(bytes);
    }
    return memory;
}

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    void *scratch = std::malloc(100);
    if (scratch == nullptr && kFault == kReadPinFails) {
        return -1;
    }
    if (kFault == kReadPinCrashes) {
        *static_cast<volatile char *>(scratch) = 0;  // through a null pointer once malloc refused
    }
    const std::int16_t result = keypad::readPin(record, buffer, mode);
    std::free(scratch);
    return result;
}

DeviceRecord *failed() {
    switch (kFault) {
        case kStaticSpare:
            return recordIn(&spare);
        case kFreedBlock:
            return recordIn(givenBack);
        default:
            return nullptr;
    }
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    if (kFault == kFreedBlock && givenBack == nullptr) {
        givenBack = std::malloc(sizeof(DeviceRecord));
        std::free(givenBack);
    }
    auto *block = static_cast<Block *>(take(sizeof(Block)));
    if (block == nullptr) {
        return failed();
    }
    DeviceRecord *record = recordIn(&block->record);
    void *scratch = take(kScratchBytes);
    if (scratch == nullptr) {
        if (kFault == kPartlyFilled) {
            keep(block);
            record->readPin = nullptr;
            return record;
        }
        if (kFault != kLeaks) {
            std::free(block);
        }
        return failed();
    }
    std::free(scratch);
    keep(block);
    record->readPin = readPin;
    return record;
}
