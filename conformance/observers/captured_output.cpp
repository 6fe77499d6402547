#include <array>
#include <string>

#include "conformance/observers/platform.h"

namespace dorvelnix::observers::platform {
namespace {

// By Stream: whether it goes to a file now, and what it gathered last.
std::array<bool, 2> diverted{};
std::array<std::string, 2> gathered;

std::size_t index(Stream stream) { return static_cast<std::size_t>(stream); }

}  // namespace

void redirect(Stream stream) {
    gathered[index(stream)].clear();
    diverted[index(stream)] = divert(stream);
}

std::string restore(Stream stream) {
    std::string &bytes = gathered[index(stream)];
    if (!diverted[index(stream)]) {
        return bytes;
    }
    undivert(stream);
    char chunk[4096];
    std::size_t got = 0;
    while (bytes.size() < kMostCapturedBytes && (got = readDiverted(stream, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, got);
    }
    closeDiverted(stream);
    diverted[index(stream)] = false;
    return bytes;
}

}  // namespace dorvelnix::observers::platform
