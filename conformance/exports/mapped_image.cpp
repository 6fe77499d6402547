#include "conformance/exports/mapped_image.h"

#include <algorithm>

namespace dorvelnix::conformance {

MappedImage::MappedImage(const ByteView &file, std::vector<MappedRegion> regions) : file_(file) {
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [](const MappedRegion &region) { return region.size == 0; }),
                  regions.end());
    std::stable_sort(regions.begin(), regions.end(),
                     [](const MappedRegion &a, const MappedRegion &b) { return a.address < b.address; });
    // Comparing neighbours is enough: if a region reaches into any later one, it also reaches into
    // the next. Subtracting sorted addresses cannot wrap, where address + size could. Starts
    // 0x1000 and 0x1800 with a first size of 0x1000 overlap, as 0x800 < 0x1000.
    for (std::size_t i = 1; i < regions.size(); ++i) {
        const MappedRegion &before = regions[i - 1];
        if (regions[i].address - before.address < before.size) {
            overlapping_ = true;
        }
    }
    regions_ = std::move(regions);
}

const MappedRegion *MappedImage::regionOf(std::uint64_t address, std::uint64_t length) const {
    // The last region that starts at or below the address.
    auto after =
        std::upper_bound(regions_.begin(), regions_.end(), address,
                         [](std::uint64_t at, const MappedRegion &region) { return at < region.address; });
    if (after == regions_.begin()) {
        return nullptr;
    }
    const MappedRegion &region = *(after - 1);
    const std::uint64_t into = address - region.address;
    // Even a length of 0 needs an address inside the region. The length is compared with what is
    // left, so a huge one cannot wrap.
    if (into >= region.size || length > region.size - into) {
        return nullptr;
    }
    return &region;
}

bool MappedImage::executable(std::uint64_t address) const {
    const MappedRegion *region = regionOf(address, 1);
    return region != nullptr && region->executable;
}

bool MappedImage::copy(std::uint64_t address, std::uint64_t length, unsigned char *out) const {
    const MappedRegion *region = regionOf(address, length);
    if (region == nullptr) {
        return false;
    }
    const std::uint64_t into = address - region->address;
    const std::uint64_t fromFile = into < region->fileSize ? std::min(length, region->fileSize - into) : 0;
    const std::string_view bytes = file_.bytesAt(region->fileOffset + into, fromFile);
    std::copy(bytes.begin(), bytes.end(), out);
    std::fill(out + fromFile, out + length, 0);  // the zeros after the file's bytes
    return true;
}

std::optional<std::uint64_t> MappedImage::unsignedAt(std::uint64_t address, std::size_t width) const {
    unsigned char bytes[sizeof(std::uint64_t)];
    if (width > sizeof bytes || !copy(address, width, bytes)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // Little-endian: the last byte is taken first, so 34 12 gives 0x1234.
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

bool MappedImage::hasArray(std::uint64_t address, std::uint64_t count, std::uint64_t width) const {
    constexpr std::uint64_t kLargest = ~std::uint64_t{0};
    return width != 0 && count <= kLargest / width && has(address, count * width);
}

std::optional<std::string_view> MappedImage::stringAt(std::uint64_t address, std::uint64_t end) const {
    const MappedRegion *region = regionOf(address, 1);
    if (region == nullptr || address >= end) {
        return std::nullopt;
    }
    const std::uint64_t into = address - region->address;
    // As an offset in the region; end is above address here, so the subtraction cannot wrap.
    const std::uint64_t limit = std::min(end - region->address, region->size);
    if (into >= region->fileSize) {
        return std::string_view();  // the first of the zeros ends it
    }
    const std::uint64_t inFile = std::min(limit, region->fileSize);
    if (auto found = file_.stringAt(region->fileOffset + into, region->fileOffset + inFile)) {
        return found;
    }
    // No terminator among the file's bytes, but the range goes on into the zeros, so the string is
    // all the file bytes from here.
    if (limit > region->fileSize) {
        return file_.bytesAt(region->fileOffset + into, region->fileSize - into);
    }
    return std::nullopt;
}

}  // namespace dorvelnix::conformance
