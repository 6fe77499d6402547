#include "host/line/shown_bytes.h"

#include "conformance/text/hex.h"
#include "host/line/pad_bytes.h"

namespace dorvelnix::host {
namespace {

// The bytes of the keypad protocol: what the plug-in sends, and the key
// bytes it gives a meaning. Every other byte may be part of an entry.
bool isCommandByte(char byte) {
    return byte == pad::kStartMode1 || byte == pad::kStartMode2 || byte == pad::kEndEntry ||
           byte == pad::kStepwisePrefix[0] || byte == pad::kStepwisePrefix[1];
}

bool isControlKey(char byte) {
    for (const char key :
         {pad::kSkippedStx, pad::kSkippedA, pad::kClear, pad::kEndEtx, pad::kEndEnter, pad::kEndB}) {
        if (byte == key) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string shownBytes(const char *bytes, std::size_t count, LineDirection direction, Reveal reveal) {
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        const bool known = direction == LineDirection::ToPad ? isCommandByte(byte) : isControlKey(byte);
        if (!shown.empty()) {
            shown += ' ';
        }
        if (known || reveal == Reveal::Shown) {
            shown += conformance::hexByte(byte);
        } else {
            shown += kMaskedByte;
        }
    }
    return shown;
}

}  // namespace dorvelnix::host
