/*
 * Compares the buffer, guards included, with a full image of what it should hold, and words the
 * differences as one message showing the same hex window of both. Loops index from the front
 * guard's first byte, while reported positions count from the buffer's first byte, so the front
 * guard's are negative.
 */
#include "conformance/scenarios/guarded_buffer.h"

#include <algorithm>

#include "conformance/text/hex.h"

namespace dorvelnix::conformance::steps {
namespace {

constexpr long kShownAround = 4;
constexpr long kLongestShown = 24;

std::string positionName(long position) {
    std::string name = "position " + std::to_string(position);
    if (position < 0) {
        name += " (before the buffer)";
    } else if (position >= static_cast<long>(GuardedBuffer::kCapacity)) {
        name += " (past the buffer's end)";
    }
    return name;
}

}  // namespace

std::string GuardedBuffer::check(const std::string &expected) const {
    constexpr long kSize = static_cast<long>(sizeof bytes_);
    constexpr long kBefore = static_cast<long>(kGuard);
    std::string wanted(sizeof bytes_, kFill);
    // At most 100 bytes of a longer `expected` are laid in, over as many fill bytes, so the image
    // keeps its 164 bytes and the loop below can index it throughout.
    wanted.replace(kGuard, std::min(expected.size(), kCapacity), expected, 0, kCapacity);
    long first = -1;
    long last = -1;
    long differing = 0;
    for (long i = 0; i < kSize; ++i) {
        if (bytes_[i] != wanted[static_cast<std::size_t>(i)]) {
            first = first < 0 ? i : first;
            last = i;
            ++differing;
        }
    }
    if (first < 0) {
        return {};
    }
    const long from = std::max(0L, first - kShownAround);
    // `to` is exclusive. One wrong byte at index 34 gives 30 to 39, told as "at -2 to 6"; widely
    // spread differences are cut at 24 bytes.
    const long to = std::min({kSize, last + kShownAround + 1, from + kLongestShown});
    const std::string range =
        "at " + std::to_string(from - kBefore) + " to " + std::to_string(to - 1 - kBefore);
    const auto slice = [&](const char *bytes) {
        return hexBytes(std::string(bytes + from, static_cast<std::size_t>(to - from)));
    };
    return "buffer differs at " + positionName(first - kBefore) + " (" + std::to_string(differing) +
           (differing == 1 ? " byte" : " bytes") + " in all; positions 0 to 99 are the buffer, " +
           hexByte(kFill) + " is a byte the host filled in and the plug-in must leave)\n  got  " + range +
           ": " + slice(bytes_) + "\n  want " + range + ": " + slice(wanted.data());
}

}  // namespace dorvelnix::conformance::steps
