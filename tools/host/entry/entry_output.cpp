#include "entry/entry_output.h"

#include "simulator/key_script.h"
#include "support/console.h"
#include "text/hex.h"

namespace dorvelnix::host {
namespace {

constexpr char kMask = '*';

bool printableCharacter(char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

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

void printEntry(const char *characters, std::size_t count, Reveal reveal) {
    std::string line = "entry: ";
    line.reserve(line.size() + count * 6 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = characters[i];
        if (reveal == Reveal::Masked) {
            line += kMask;
        } else if (printableCharacter(c)) {
            line += c;
        } else {
            line += "<0x" + conformance::hexByte(c) + ">";
        }
    }
    line += '\n';
    writeOut(line);
    secureWipe(line);
}

}  // namespace dorvelnix::host
