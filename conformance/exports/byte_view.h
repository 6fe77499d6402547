// A little-endian view of a file's bytes that refuses to read past its end:
// every offset, size and count taken from the file goes through `has`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace dorvelnix::conformance {

class ByteView {
public:
    explicit ByteView(const std::vector<unsigned char> &image) : image_(image) {}

    std::uint64_t size() const { return image_.size(); }

    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= image_.size() && length <= image_.size() - offset;
    }

    // `count` entries of `width` bytes from `offset`, without overflow.
    bool hasArray(std::uint64_t offset, std::uint64_t count, std::uint64_t width) const {
        return width != 0 && count <= size() / width && has(offset, count * width);
    }

    std::optional<std::uint64_t> unsignedAt(std::uint64_t offset, std::size_t width) const {
        if (!has(offset, width)) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | image_[static_cast<std::size_t>(offset) + i];
        }
        return value;
    }

    // The `length` bytes at `offset`, which the caller checked with `has`.
    std::string_view bytesAt(std::uint64_t offset, std::uint64_t length) const {
        return std::string_view(reinterpret_cast<const char *>(image_.data()) + offset,
                                static_cast<std::size_t>(length));
    }

    // The zero-terminated string at `offset`, which must end before `end`.
    std::optional<std::string_view> stringAt(std::uint64_t offset, std::uint64_t end) const {
        if (end > image_.size()) {
            end = image_.size();
        }
        if (offset >= end) {
            return std::nullopt;
        }
        const unsigned char *begin = image_.data() + offset;
        const void *zero = std::memchr(begin, 0, static_cast<std::size_t>(end - offset));
        if (zero == nullptr) {
            return std::nullopt;
        }
        return bytesAt(offset, static_cast<std::uint64_t>(static_cast<const unsigned char *>(zero) - begin));
    }

private:
    const std::vector<unsigned char> &image_;
};

}  // namespace dorvelnix::conformance
