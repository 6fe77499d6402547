// The caller's buffer of a whole entry in the scenarios, with guard bytes
// on either side, so that a byte written where it should not be shows.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace dorvelnix::conformance::steps {

// The caller's buffer of 100 bytes, with guard bytes on either side.
class GuardedBuffer {
public:
    static constexpr std::size_t kCapacity = 100;
    static constexpr std::size_t kGuard = 32;
    static constexpr char kFill = '\xee';

    GuardedBuffer() { std::memset(bytes_, kFill, sizeof bytes_); }
    char *entry() { return bytes_ + kGuard; }

    // Empty when the buffer starts with `expected` and every other byte,
    // guards included, still holds the fill.
    std::string check(const std::string &expected) const {
        for (std::size_t i = 0; i < sizeof bytes_; ++i) {
            const bool inEntry = i >= kGuard && i - kGuard < expected.size();
            const char want = inEntry ? expected[i - kGuard] : kFill;
            if (bytes_[i] != want) {
                const long position = static_cast<long>(i) - static_cast<long>(kGuard);
                return "buffer differs at position " + std::to_string(position) +
                       (position < 0 || position >= static_cast<long>(kCapacity) ? " (outside the buffer)"
                                                                                 : "");
            }
        }
        return {};
    }

private:
    char bytes_[kGuard + kCapacity + kGuard];
};

}  // namespace dorvelnix::conformance::steps
