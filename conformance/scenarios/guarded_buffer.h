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
    // guards included, still holds the fill; otherwise where it differs,
    // with the bytes got and wanted around it in hex.
    std::string check(const std::string &expected) const;

private:
    char bytes_[kGuard + kCapacity + kGuard];
};

}  // namespace dorvelnix::conformance::steps
