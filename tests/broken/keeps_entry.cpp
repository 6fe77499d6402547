// Faults that keep the entry once readPin has returned, chosen by
// DORVELNIX_KEEPS_ENTRY:
//
//   1  copies it into a static array, as typed
//   2  copies it into a block from malloc and frees it without wiping it
//   3  copies it into a static array as packed BCD digits
//   4  copies it into a block from malloc that it keeps, as UTF-16
//   5  copies it into a static array as hexadecimal text
//   6  copies it into an array on its stack, as typed, and leaves it there
//   7  copies it as packed BCD digits into an array of a frame 16 KiB deep,
//      and leaves it there
//
// 0 is the sound twin: it makes each of those copies and wipes every one
// before it returns (the block before it frees it, the arrays on its stack
// before their frames return).

#include <cstdint>
#include <cstdlib>

#include "broken_plugin.h"

namespace {

constexpr int kFault = DORVELNIX_KEEPS_ENTRY;
constexpr std::size_t kLongest = 100;

// Volatile, so that the compiler keeps copies nothing reads.
volatile unsigned char typedCopy[kLongest];
volatile unsigned char bcdCopy[kLongest];
volatile unsigned char hexCopy[2 * kLongest];
volatile unsigned char *keptBlock = nullptr;

void wipe(volatile unsigned char *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

void copy(volatile unsigned char *to, const char *from, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        to[i] = static_cast<unsigned char>(from[i]);
    }
}

// Not inlined, so that the array is a frame below readPin's, gone (but not
// overwritten) once it returns.
template <std::size_t Size>
__attribute__((noinline)) void copyOnStack(const char *buffer, std::size_t length, bool bcd) {
    volatile unsigned char onStack[Size];
    if (bcd) {
        for (std::size_t i = 0; i + 1 < length && i / 2 < Size; i += 2) {
            onStack[i / 2] = static_cast<unsigned char>(((buffer[i] - '0') << 4) | (buffer[i + 1] - '0'));
        }
    } else {
        copy(onStack, buffer, length < Size ? length : Size);
    }
    if (kFault == 0) {
        wipe(onStack, Size);
    }
}

std::int16_t DORVELNIX_CALL readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    const std::int16_t result = dorvelnix::keypad::readPin(record, buffer, mode);
    const std::size_t length = result > 0 ? static_cast<std::size_t>(result) : 0;
    const bool sound = kFault == 0;
    if (kFault == 1 || sound) {
        copy(typedCopy, buffer, length);
    }
    if (kFault == 2 || sound) {
        if (auto *block = static_cast<volatile unsigned char *>(std::malloc(kLongest))) {
            copy(block, buffer, length);
            if (sound) {
                wipe(block, kLongest);
            }
            std::free(const_cast<unsigned char *>(block));
        }
    }
    if (kFault == 3 || sound) {
        for (std::size_t i = 0; i + 1 < length; i += 2) {
            bcdCopy[i / 2] = static_cast<unsigned char>(((buffer[i] - '0') << 4) | (buffer[i + 1] - '0'));
        }
    }
    // The twin's block is its call's own: a block shared by calls on several
    // threads at once would be freed under another call's feet.
    volatile unsigned char *utf16 = nullptr;
    if (kFault == 4 || sound) {
        if (keptBlock == nullptr || sound) {
            utf16 = static_cast<volatile unsigned char *>(std::malloc(2 * kLongest));
        }
        if (!sound && keptBlock == nullptr) {
            keptBlock = utf16;
        }
        volatile unsigned char *into = sound ? utf16 : keptBlock;
        if (into != nullptr) {
            for (std::size_t i = 0; i < length; ++i) {
                into[2 * i] = static_cast<unsigned char>(buffer[i]);
                into[2 * i + 1] = 0;
            }
        }
    }
    if (kFault == 5 || sound) {
        constexpr char kDigits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            hexCopy[2 * i] = static_cast<unsigned char>(kDigits[c >> 4]);
            hexCopy[2 * i + 1] = static_cast<unsigned char>(kDigits[c & 0xf]);
        }
    }
    if (kFault == 6 || sound) {
        copyOnStack<kLongest>(buffer, length, false);
    }
    if (kFault == 7 || sound) {
        copyOnStack<16 * 1024>(buffer, length, true);
    }
    if (sound) {
        wipe(typedCopy, sizeof typedCopy);
        wipe(bcdCopy, sizeof bcdCopy);
        wipe(hexCopy, sizeof hexCopy);
        if (utf16 != nullptr) {
            wipe(utf16, 2 * kLongest);
            std::free(const_cast<unsigned char *>(utf16));
        }
    }
    return result;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
