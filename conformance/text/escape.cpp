#include "conformance/text/escape.h"

#include <cstdint>

#include "conformance/text/hex.h"

namespace dorvelnix::conformance {
namespace {

// `plain`: what escaped() leaves alone, backslashes and UTF-8 characters
// too.
std::string escapedWith(std::string_view text, std::size_t longest, bool plain) {
    constexpr unsigned char kFirstPrintable = 0x20;
    constexpr unsigned char kDelete = 0x7f;
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        // Counts input bytes, not shown ones, and is tested between characters only: with a limit
        // of 1, a two-byte character at the start is still kept whole.
        if (i >= longest) {
            return shown + "...";
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t character = plain && byte > kDelete ? printableUtf8At(text, i) : 0;
        if (byte == '\\' && !plain) {
            shown += "\\\\";
        } else if (byte >= kFirstPrintable && byte < kDelete) {
            shown += static_cast<char>(byte);
        } else if (character > 0) {
            shown.append(text.substr(i, character));
            i += character;
            continue;
        } else {
            shown += "\\x" + hexByte(byte);
        }
        ++i;
    }
    return shown;
}

}  // namespace

std::size_t printableUtf8At(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    // Keeps the lead's payload bits: for length 2 the mask is 0x1f, so 0xc3 gives 3, and 0xa9
    // after it makes 0xe9.
    std::uint32_t code = lead & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3fu);
    }
    // Indexed by length; a smaller code is an overlong form, such as 0xe0 0x80 0xaf for '/'.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = code >= least[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    // C1 control characters (U+0080 to U+009F) steer some terminals too.
    return valid && code >= 0xa0 ? length : 0;
}

std::string escaped(std::string_view text, std::size_t longest) { return escapedWith(text, longest, false); }

std::string escapedControls(std::string_view text, std::size_t longest) {
    return escapedWith(text, longest, true);
}

}  // namespace dorvelnix::conformance
