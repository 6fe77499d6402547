// Faults in the stack an operation takes, chosen by DORVELNIX_STACK_FAULT,
// each beside a sound twin:
//   1 readPin takes a 256 KiB frame
//   2 (sound) readPin takes a 16 KiB frame
//   3 readPin reads the entry's keys ahead, one frame per key: a long entry
//     takes a deep stack (the port sees the same calls in the same order)
//   4 (sound) readPin reads the keys ahead the same way, in a loop

#include <cstdlib>
#include <cstring>

#include "broken_plugin.h"
#include "keypad/protocol.h"

#ifndef DORVELNIX_STACK_FAULT
#error "choose a fault with DORVELNIX_STACK_FAULT"
#endif

namespace {

constexpr int kFault = DORVELNIX_STACK_FAULT;

template <std::size_t kBytes>
std::int16_t DORVELNIX_CALL withFrame(DeviceRecord *record, char *buffer, std::int16_t mode) {
    char frame[kBytes];
    std::memset(frame, 0x11, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
    return dorvelnix::keypad::readPin(record, buffer, mode);
}

bool endsEntry(char byte) {
    using namespace dorvelnix::keypad;
    const auto key = static_cast<unsigned char>(byte);
    return key == kEndEtx || key == kEndEnter || key == kEndB;
}

// The keys read ahead at the first read of an entry, and what the read that
// stopped it gave; the operation's later reads are answered from them.
// (Kept in a block of the C library's: nothing of the C++ library's that
// would stay behind once the library is unloaded.)
struct Keys {
    char *bytes = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    Keys() = default;
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    ~Keys() { release(bytes, room); }
    std::size_t size() const { return count; }
    // The keys are wiped before their memory goes back: no entry stays.
    static void release(char *memory, std::size_t size) {
        volatile char *wiped = memory;
        for (std::size_t i = 0; i < size; ++i) {
            wiped[i] = 0;
        }
        std::free(memory);
    }
    char operator[](std::size_t i) const { return bytes[i]; }
    // False when there is no memory for one more key.
    bool push_back(char byte) {
        if (count == room) {
            const std::size_t more = room == 0 ? 64 : 2 * room;
            char *grown = static_cast<char *>(std::malloc(more));
            if (grown == nullptr) {
                return false;
            }
            if (count > 0) {
                std::memcpy(grown, bytes, count);
            }
            release(bytes, room);
            bytes = grown;
            room = more;
        }
        bytes[count++] = byte;
        return true;
    }
};

struct ReadAhead {
    dorvelnix::broken::Relay relay{nullptr, nullptr};
    bool read = false;
    Keys keys;
    std::size_t next = 0;
    std::int32_t lastResult = 1;  // 1: the last key ended the entry
    char lastByte = 0;
    // Without memory for the keys, the key that found none is held here and
    // the reads after it go to the port itself, as without reading ahead.
    bool direct = false;
    bool held = false;
    char heldKey = 0;
};

// One frame per key, kept across the call that reads the next.
__attribute__((noinline)) void aheadRecursively(ReadAhead &ahead, std::int32_t timeout) {
    volatile char frame[48];
    char byte = 0;
    const std::int32_t got = ahead.relay.ops->read(ahead.relay.handle, &byte, 1, timeout);
    frame[0] = byte;
    if (got != 1) {
        ahead.lastResult = got;
        ahead.lastByte = byte;
        return;
    }
    static_cast<void>(ahead.keys.push_back(byte));
    if (!endsEntry(byte)) {
        aheadRecursively(ahead, timeout);
    }
    frame[1] = frame[0];
}

void aheadInALoop(ReadAhead &ahead, std::int32_t timeout) {
    for (;;) {
        char byte = 0;
        const std::int32_t got = ahead.relay.ops->read(ahead.relay.handle, &byte, 1, timeout);
        if (got != 1) {
            ahead.lastResult = got;
            ahead.lastByte = byte;
            return;
        }
        if (!ahead.keys.push_back(byte)) {
            ahead.heldKey = byte;
            ahead.held = true;
            ahead.direct = true;
            return;
        }
        if (endsEntry(byte)) {
            return;
        }
    }
}

ReadAhead &aheadOf(void *h) { return *static_cast<ReadAhead *>(h); }

struct AheadPort {
    static std::int32_t DORVELNIX_CALL open(void *h, std::int32_t selector) {
        return aheadOf(h).relay.ops->open(aheadOf(h).relay.handle, selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *h) {
        return aheadOf(h).relay.ops->close(aheadOf(h).relay.handle);
    }
    static std::int32_t DORVELNIX_CALL read(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
        ReadAhead &ahead = aheadOf(h);
        if (count != 1) {
            return ahead.relay.ops->read(ahead.relay.handle, byte, count, timeout);
        }
        if (!ahead.read) {
            ahead.read = true;
            (kFault == 3 ? aheadRecursively : aheadInALoop)(ahead, timeout);
        }
        if (ahead.next < ahead.keys.size()) {
            *byte = ahead.keys[ahead.next++];
            return 1;
        }
        if (ahead.held) {
            *byte = ahead.heldKey;
            volatile char *wiped = &ahead.heldKey;
            *wiped = 0;
            ahead.held = false;
            return 1;
        }
        if (ahead.direct) {
            return ahead.relay.ops->read(ahead.relay.handle, byte, count, timeout);
        }
        *byte = ahead.lastByte;
        return ahead.lastResult;
    }
    static std::int32_t DORVELNIX_CALL write(void *h, const char *bytes, std::int32_t count) {
        return aheadOf(h).relay.ops->write(aheadOf(h).relay.handle, bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *h) {
        return aheadOf(h).relay.ops->flush(aheadOf(h).relay.handle);
    }
};

const PortOps kAheadPort = {AheadPort::open, AheadPort::close, AheadPort::read, AheadPort::write,
                            AheadPort::flush};

std::int16_t DORVELNIX_CALL readingAhead(DeviceRecord *record, char *buffer, std::int16_t mode) {
    ReadAhead ahead;
    ahead.relay = {record->portHandle, record->portOps, record, mode};
    return dorvelnix::broken::onShadow(record, &ahead, &kAheadPort, dorvelnix::keypad::readPin, buffer, mode);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) {
        switch (kFault) {
            case 1:
                record.readPin = withFrame<256 * 1024>;
                break;
            case 2:
                record.readPin = withFrame<16 * 1024>;
                break;
            default:
                record.readPin = readingAhead;
                break;
        }
    });
}
