// The keypad byte protocol and the results of the device operations, as a
// host sees them: the judge's own statement of them, taken from the device
// contract and from nothing the plug-in is built from.
#pragma once

#include <cstdint>
#include <string_view>

namespace dorvelnix::model {

// Commands the plug-in sends, each in one write.
inline constexpr std::string_view kStartMode1Command{"\x82", 1};
inline constexpr std::string_view kStartMode2Command{"\x81", 1};
inline constexpr std::string_view kStartStepwiseMode2Command{"\x1b\x45\x81", 3};
inline constexpr std::string_view kEndCommand{"\x83", 1};

// What a key byte does to a whole entry.
enum class KeyEffect : std::uint8_t { Stored, Skipped, Clears, Ends };

constexpr KeyEffect keyEffect(std::uint8_t key) {
    switch (key) {
        case 0x02:
        case 0x61:  // 'a'
            return KeyEffect::Skipped;
        case 0x08:
            return KeyEffect::Clears;
        case 0x03:
        case 0x0d:
        case 0x62:  // 'b'
            return KeyEffect::Ends;
        default:
            return KeyEffect::Stored;
    }
}

// Whole-entry modes; every other value of the signed 16-bit range is a mode
// that sends no start command.
inline constexpr std::int16_t kMode1 = 1;
inline constexpr std::int16_t kMode2 = 2;
inline constexpr std::int16_t kMode1LongWait = 11;
inline constexpr std::int16_t kMode2LongWait = 22;

// The read time-outs, in the host's unit: the module-wide one starts short
// and becomes long for good with the first long-wait entry whose port opened.
inline constexpr std::int32_t kShortTimeout = 60;
inline constexpr std::int32_t kLongTimeout = 999;

// Characters one whole entry stores at most; the caller's buffer holds this
// many bytes.
inline constexpr int kCapacity = 100;

// What the plug-in passes to the port.
inline constexpr std::int32_t kOpenSelector = 0;
inline constexpr std::int32_t kReadCount = 1;

// Results of the device operations.
inline constexpr std::int32_t kOpenFailed = -1;
inline constexpr std::int32_t kReadFailed = -2;
inline constexpr std::int32_t kStarted = 0;
inline constexpr std::int32_t kNoKey = 0;

// A read succeeded only when it reported exactly one byte; open only when
// it did not report a negative value.
constexpr bool readSucceeded(std::int32_t result) { return result == 1; }
constexpr bool openSucceeded(std::int32_t result) { return result >= 0; }

// The device type every record reports.
inline constexpr std::string_view kDeviceType{"pin"};

}  // namespace dorvelnix::model
