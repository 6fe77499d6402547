#include "text/escape.h"

#include "text/hex.h"

namespace dorvelnix::conformance {
namespace {

std::string escapedWith(std::string_view text, std::size_t longest, bool backslashes) {
    constexpr unsigned char kFirstPrintable = 0x20;
    constexpr unsigned char kDelete = 0x7f;
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == longest) {
            return shown + "...";
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\' && backslashes) {
            shown += "\\\\";
        } else if (byte >= kFirstPrintable && byte < kDelete) {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x" + hexByte(byte);
        }
    }
    return shown;
}

}  // namespace

std::string escaped(std::string_view text, std::size_t longest) { return escapedWith(text, longest, true); }

std::string escapedControls(std::string_view text, std::size_t longest) {
    return escapedWith(text, longest, false);
}

}  // namespace dorvelnix::conformance
