/*
 * Turns the raw bytes of a file into UTF-8 by looking at the byte order mark they start with. Text
 * with a UTF-8 mark loses it, UTF-16 little-endian is decoded unit by unit and re-encoded,
 * big-endian is refused, and bytes without a known mark pass through unchanged and unvalidated.
 */
#include "host/support/text_encoding.h"

#include <cstdint>

namespace dorvelnix::host {
namespace {

constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr std::string_view kUtf16LittleMark = "\xff\xfe";
constexpr std::string_view kUtf16BigMark = "\xfe\xff";

// Half-open ranges: a high surrogate lies in [0xd800, 0xdc00) and a low one in [0xdc00, 0xe000).
constexpr std::uint32_t kHighSurrogates = 0xd800, kLowSurrogates = 0xdc00, kSurrogatesEnd = 0xe000;

bool startsWith(std::string_view text, std::string_view start) {
    // substr clamps to the end, so a text shorter than `start` compares unequal instead of
    // throwing.
    return text.substr(0, start.size()) == start;
}

// The lead byte tells the length and each later byte carries six bits: 0x20ac becomes e2 82 ac.
void appendUtf8(std::string &text, std::uint32_t code) {
    const auto byte = [&text](std::uint32_t value) { text += static_cast<char>(value); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xc0 | (code >> 6));
        byte(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        byte(0xe0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    } else {
        byte(0xf0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3f));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    }
}

std::optional<std::string> fromUtf16Little(std::string_view units, std::string &error) {
    if (units.size() % 2 != 0) {
        error = "UTF-16 text cut short (an odd number of bytes)";
        return std::nullopt;
    }
    const auto unitAt = [units](std::size_t i) {
        // Through unsigned char first, or a byte from 0x80 up would be sign-extended and spoil the
        // other half of the unit.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(units[i])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(units[i + 1])) << 8;
    };
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); i += 2) {
        std::uint32_t code = unitAt(i);
        if (code >= kHighSurrogates && code < kSurrogatesEnd) {
            // A high surrogate at the very end has no partner; the 0 put in its place fails the
            // range check below.
            const std::uint32_t low = i + 3 < units.size() ? unitAt(i + 2) : 0;
            if (code >= kLowSurrogates || low < kLowSurrogates || low >= kSurrogatesEnd) {
                error = "UTF-16 text with half a surrogate pair at byte " + std::to_string(i);
                return std::nullopt;
            }
            // Each half carries ten bits: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
            // The extra step of `i` skips the low half, which is used up.
            code = 0x10000 + ((code - kHighSurrogates) << 10) + (low - kLowSurrogates);
            i += 2;
        }
        appendUtf8(text, code);
    }
    return text;
}

}  // namespace

std::optional<std::string> textAsUtf8(std::string_view bytes, std::string &error) {
    if (startsWith(bytes, kUtf8Mark)) {
        return std::string(bytes.substr(kUtf8Mark.size()));
    }
    if (startsWith(bytes, kUtf16LittleMark)) {
        return fromUtf16Little(bytes.substr(kUtf16LittleMark.size()), error);
    }
    if (startsWith(bytes, kUtf16BigMark)) {
        error = "UTF-16 big-endian text (save it as UTF-8 or UTF-16 little-endian)";
        return std::nullopt;
    }
    return std::string(bytes);
}

}  // namespace dorvelnix::host
