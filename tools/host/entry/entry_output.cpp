#include "entry/entry_output.h"

#include <cstdio>

#include "simulator/key_script.h"
#include "text/hex.h"

namespace dorvelnix::host {
namespace {

constexpr char kMask = '*';

// Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
// unsigned, they fail the second.
bool printableCharacter(char c) { return c >= 0x20 && c < 0x7f; }

// Hands `put` each character as shown: '*', itself, or "<0xNN>".
template <typename Put>
void showEach(const char *characters, std::size_t count, Reveal reveal, Put put) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = characters[i];
        if (reveal == Reveal::Masked) {
            put(&kMask, 1);
        } else if (printableCharacter(c)) {
            put(&c, 1);
        } else {
            // `byte` lives only for this pass of the loop, so `put` must use or copy the text
            // before it returns.
            const std::string byte = "<0x" + conformance::hexByte(c) + ">";
            put(byte.data(), byte.size());
        }
    }
}

}  // namespace

// Control keys are looked up before masking, so "<enter>" is named even in a masked run, while a
// masked digit gives "*".
std::string keyShown(char key, Reveal reveal) {
    if (auto name = controlKeyName(key)) {
        return *name;
    }
    if (reveal == Reveal::Masked) {
        return std::string(1, kMask);
    }
    if (printableCharacter(key)) {
        return std::string(1, key);
    }
    return "<0x" + conformance::hexByte(key) + ">";
}

std::string shownEntry(const char *characters, std::size_t count, Reveal reveal) {
    std::string shown;
    showEach(characters, count, reveal,
             [&shown](const char *text, std::size_t length) { shown.append(text, length); });
    return shown;
}

void printEntry(const char *characters, std::size_t count, Reveal reveal) {
    showEach(characters, count, reveal,
             [](const char *text, std::size_t length) { std::fwrite(text, 1, length, stdout); });
}

}  // namespace dorvelnix::host
