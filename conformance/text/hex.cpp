#include "conformance/text/hex.h"

namespace dorvelnix::conformance {

std::string hexByte(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[byte >> 4], kDigits[byte & 0xf]};
}

// The cast selects the overload above; without it this would call itself.
std::string hexByte(char byte) { return hexByte(static_cast<unsigned char>(byte)); }

std::string hexBytes(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += hexByte(byte);
    }
    return text;
}

std::string hexPointer(std::uintptr_t value) {
    std::string text = "0x";
    for (int shift = static_cast<int>(8 * sizeof value) - 8; shift >= 0; shift -= 8) {
        text += hexByte(static_cast<unsigned char>(value >> shift));
    }
    return text;
}

}  // namespace dorvelnix::conformance
