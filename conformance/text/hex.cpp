#include "conformance/text/hex.h"

namespace dorvelnix::conformance {

std::string hexByte(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[byte >> 4], kDigits[byte & 0xf]};
}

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

}  // namespace dorvelnix::conformance
