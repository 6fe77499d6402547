// A library's file as its loader lays it out in memory: regions of the
// address space, each filled from a part of the file and with zeros past
// it. Every read names an address and a length that must lie wholly in one
// region; a region is found by address in logarithmic time, however many
// the file has.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "conformance/exports/byte_view.h"

namespace dorvelnix::conformance {

struct MappedRegion {
    std::uint64_t address = 0, size = 0;  // in memory
    // The first `fileSize` bytes come from the file at `fileOffset`
    // (fileSize <= size, and the caller checked they lie in the file); the
    // rest are zeros.
    std::uint64_t fileOffset = 0, fileSize = 0;
    bool executable = false;
};

class MappedImage {
public:
    // Regions of no size are dropped; `overlapping()` tells whether two of
    // the others share an address.
    MappedImage(const ByteView &file, std::vector<MappedRegion> regions);

    bool overlapping() const { return overlapping_; }
    std::uint64_t fileSize() const { return file_.size(); }

    // The region holding all of [address, address + length), if one does.
    const MappedRegion *regionOf(std::uint64_t address, std::uint64_t length) const;
    bool has(std::uint64_t address, std::uint64_t length) const {
        return regionOf(address, length) != nullptr;
    }
    bool executable(std::uint64_t address) const;

    // The `length` bytes at `address` into `out`; false when they do not lie
    // in one region.
    bool copy(std::uint64_t address, std::uint64_t length, unsigned char *out) const;
    std::optional<std::uint64_t> unsignedAt(std::uint64_t address, std::size_t width) const;
    // `count` entries of `width` bytes from `address`, without overflow.
    bool hasArray(std::uint64_t address, std::uint64_t count, std::uint64_t width) const;

    // The zero-terminated string at `address`, ending before `end`; a string
    // that runs into a region's zeros ends there.
    std::optional<std::string_view> stringAt(std::uint64_t address, std::uint64_t end) const;

private:
    const ByteView &file_;
    std::vector<MappedRegion> regions_;  // by address
    bool overlapping_ = false;
};

}  // namespace dorvelnix::conformance
