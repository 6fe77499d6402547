// Faults that show only over a long life on one load, chosen by
// DORVELNIX_LONG_LIFE_FAULT: the long-wait entries counted in 8 bits, so that
// after 256 of them the time-out is 60 again (1); records from a pool whose
// 16-bit index wraps after 65536 records (2); only the last 256 records
// handed out accepted (3); another device-type pointer after 4096 calls (4);
// a reset command sent with every 256th entry (5); a history node kept for
// every entry (6). Sound twins: records carved one after another from
// blocks of 1024 (7); a history of the last 64 entries, the oldest node given
// back as each new one is taken (8).

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault {
    kLongWaitCounter = 1,
    kPoolIndex = 2,
    kLastRecords = 3,
    kDeviceTypeMoves = 4,
    kResetEvery = 5,
    kHistoryPerEntry = 6,
    kRecordsInBlocks = 7,
    kBoundedHistory = 8,
};
constexpr int kFault = DORVELNIX_LONG_LIFE_FAULT;

// (1) The long-wait entries so far, in a byte: the time-out is long while it
// is not 0.
std::atomic<std::uint8_t> longWaits{0};

std::int16_t DORVELNIX_CALL countingReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    rewriteOpen = [](const Relay &relay, std::int32_t result) {
        if (result >= 0 && isLongWait(relay.mode)) {
            longWaits.fetch_add(1);
        }
        return result;
    };
    rewriteTimeout = [](const Relay &, std::int32_t) -> std::int32_t {
        return longWaits.load() != 0 ? 999 : 60;
    };
    return readPinThroughRelay(record, buffer, mode);
}

// (2) 65536 records in the library's own memory, taken in turn.
constexpr std::size_t kPoolSize = std::size_t{1} << 16;
DeviceRecord pool[kPoolSize];
std::atomic<std::uint16_t> nextInPool{0};

// (3) The last records handed out, in a ring.
constexpr std::size_t kRemembered = 256;
std::atomic<DeviceRecord *> remembered[kRemembered];
std::atomic<std::uint32_t> handedOut{0};

bool accepted(const DeviceRecord *record) {
    for (const std::atomic<DeviceRecord *> &known : remembered) {
        if (known.load() == record) {
            return true;
        }
    }
    return false;
}

std::int16_t DORVELNIX_CALL pickyReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    return accepted(record) ? keypad::readPin(record, buffer, mode) : -1;
}
std::int32_t DORVELNIX_CALL pickyBegin1(DeviceRecord *record) {
    return accepted(record) ? keypad::beginEntryMode1(record) : -1;
}
std::int32_t DORVELNIX_CALL pickyBegin2(DeviceRecord *record) {
    return accepted(record) ? keypad::beginEntryMode2(record) : -1;
}
char DORVELNIX_CALL pickyReadKey(DeviceRecord *record) {
    return accepted(record) ? keypad::readKey(record) : 0;
}
std::int32_t DORVELNIX_CALL pickyEndEntry(DeviceRecord *record) {
    return accepted(record) ? keypad::endEntry(record) : -1;
}

// (4) Two copies of the device type.
std::atomic<std::uint32_t> deviceTypeCalls{0};
const char *DORVELNIX_CALL movingDeviceType() {
    static constexpr char kFirst[] = DORVELNIX_DEVICE_TYPE;
    static constexpr char kLater[] = DORVELNIX_DEVICE_TYPE;
    return deviceTypeCalls.fetch_add(1) < 4096 ? kFirst : kLater;
}

// (5), (6), (8): every entry, whole or stepwise, passes here first.
std::atomic<std::uint32_t> entries{0};

struct Node {
    Node *next;
    std::uint32_t entry;
};
// (6) Every node, given back when the library is unloaded.
struct History {
    std::atomic<Node *> newest{nullptr};
    ~History() {
        for (Node *node = newest.load(); node != nullptr;) {
            Node *next = node->next;
            std::free(node);
            node = next;
        }
    }
};
History history;

// (8) The newest nodes, in a ring.
constexpr std::size_t kKeptNodes = 64;
struct BoundedHistory {
    std::atomic<Node *> nodes[kKeptNodes] = {};
    ~BoundedHistory() {
        for (std::atomic<Node *> &node : nodes) {
            std::free(node.load());
        }
    }
};
BoundedHistory boundedHistory;

void entryStarts(DeviceRecord *record) {
    const std::uint32_t entry = entries.fetch_add(1) + 1;
    if (kFault == kResetEvery && entry % 256 == 0) {
        static constexpr char kReset[] = {0x1b, 0x40};
        record->portOps->write(record->portHandle, kReset, 2);
    }
    if (kFault != kHistoryPerEntry && kFault != kBoundedHistory) {
        return;
    }
    auto *node = static_cast<Node *>(std::malloc(sizeof(Node)));
    if (node == nullptr) {
        return;
    }
    node->entry = entry;
    node->next = nullptr;
    if (kFault == kBoundedHistory) {
        std::free(boundedHistory.nodes[entry % kKeptNodes].exchange(node));
        return;
    }
    node->next = history.newest.load();
    while (!history.newest.compare_exchange_weak(node->next, node)) {
    }
}

std::int16_t DORVELNIX_CALL notedReadPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    entryStarts(record);
    return keypad::readPin(record, buffer, mode);
}
std::int32_t DORVELNIX_CALL notedBegin1(DeviceRecord *record) {
    entryStarts(record);
    return keypad::beginEntryMode1(record);
}
std::int32_t DORVELNIX_CALL notedBegin2(DeviceRecord *record) {
    entryStarts(record);
    return keypad::beginEntryMode2(record);
}

// (7) Blocks of records, each taken once, all given back when the library is
// unloaded; a record's place is claimed by its number alone.
constexpr std::size_t kPerBlock = 1024;
constexpr std::size_t kBlocks = 4096;
struct Blocks {
    std::atomic<DeviceRecord *> blocks[kBlocks] = {};
    std::atomic<std::size_t> taken{0};
    ~Blocks() {
        for (std::atomic<DeviceRecord *> &block : blocks) {
            std::free(block.load());
        }
    }
};
Blocks blocks;

DeviceRecord *recordFromBlocks() {
    const std::size_t number = blocks.taken.fetch_add(1);
    if (number / kPerBlock >= kBlocks) {
        return nullptr;
    }
    std::atomic<DeviceRecord *> &slot = blocks.blocks[number / kPerBlock];
    DeviceRecord *block = slot.load();
    if (block == nullptr) {
        auto *fresh = static_cast<DeviceRecord *>(std::calloc(kPerBlock, sizeof(DeviceRecord)));
        if (fresh == nullptr) {
            return nullptr;
        }
        if (slot.compare_exchange_strong(block, fresh)) {
            block = fresh;
        } else {
            std::free(fresh);
        }
    }
    return recordIn(block + number % kPerBlock);
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void) {
    using namespace dorvelnix::broken;
    switch (kFault) {
        case kPoolIndex:
            return recordIn(&pool[nextInPool.fetch_add(1)]);
        case kRecordsInBlocks:
            return recordFromBlocks();
        default:
            break;
    }
    DeviceRecord *record = realRecordWith([](DeviceRecord &made) {
        switch (kFault) {
            case kLongWaitCounter:
                made.readPin = countingReadPin;
                break;
            case kLastRecords:
                made.readPin = pickyReadPin;
                made.beginEntryMode1 = pickyBegin1;
                made.beginEntryMode2 = pickyBegin2;
                made.readKey = pickyReadKey;
                made.endEntry = pickyEndEntry;
                break;
            case kDeviceTypeMoves:
                made.getDeviceType = movingDeviceType;
                break;
            default:
                made.readPin = notedReadPin;
                made.beginEntryMode1 = notedBegin1;
                made.beginEntryMode2 = notedBegin2;
                break;
        }
    });
    if (kFault == kLastRecords && record != nullptr) {
        remembered[handedOut.fetch_add(1) % kRemembered].store(record);
    }
    return record;
}
