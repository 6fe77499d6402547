/*
 * Builds a small ELF file in memory, with every offset worked out before the byte vector is sized
 * and filled. Header, program headers, dynamic entries, hash table, strings and symbols follow one
 * another. The first segment maps the file at address 0, so one number serves as both file offset
 * and address for these parts. Fields are written byte by byte in little-endian order, and the
 * saved offsets let the setters change them afterwards.
 */
#include "images/elf_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "images/elf_hash.h"

namespace dorvelnix::images {
namespace {

constexpr std::size_t kPage = 0x1000;
constexpr std::size_t kMoreSegmentSize = 16;

}  // namespace

ElfImage::ElfImage(bool wide, const std::vector<ImageSymbol> &symbols, std::size_t repeat,
                   std::size_t moreSegments)
    : wide_(wide) {
    const std::size_t headerSize = wide ? 64 : 52, segmentSize = wide ? 56 : 32;
    const std::size_t symbolSize = wide ? 24 : 16, dynamicSize = wide ? 16 : 8;
    // The extra one is the null symbol, and the two segments are the whole-file one and the
    // dynamic one. Three symbols repeated twice make 7 entries and 3 buckets.
    const std::size_t count = 1 + symbols.size() * repeat, segments = 2 + moreSegments;
    const std::size_t buckets = std::max<std::size_t>(1, count / 2);
    // The leading NUL makes string offset 0 the empty name, which the zeroed null symbol uses.
    // Repeated symbols share one string.
    std::string strings(1, '\0');
    std::vector<std::uint32_t> nameAt, hashes;
    for (const ImageSymbol &symbol : symbols) {
        nameAt.push_back(static_cast<std::uint32_t>(strings.size()));
        hashes.push_back(sysvHash(symbol.name));
        strings += symbol.name + '\0';
    }
    const std::size_t segmentsAt = headerSize;
    const std::size_t dynamicAt = segmentsAt + segments * segmentSize;
    // Seven slots are reserved for the six entries written below; the last stays zero and reads as
    // another null entry.
    const std::size_t hashAt = dynamicAt + 7 * dynamicSize;
    const std::size_t stringsAt = hashAt + 8 + 4 * buckets + 4 * count;
    const std::size_t symbolsAt = (stringsAt + strings.size() + 7) / 8 * 8;
    bytes.assign(symbolsAt + count * symbolSize, 0);
    const std::uint64_t moreAt = (bytes.size() + kPage - 1) / kPage * kPage;
    std::memcpy(bytes.data(),
                "\x7f"
                "ELF",
                4);
    bytes[4] = wide ? 2 : 1;
    bytes[5] = 1;     // little-endian
    put(0x10, 3, 2);  // a shared object
    put(0x12, wide ? 62 : 3, 2);
    put(wide ? 0x20 : 0x1c, segmentsAt, word());
    put(wide ? 0x36 : 0x2a, segmentSize, 2);
    put(wide ? 0x38 : 0x2c, segments, 2);
    segment(segmentsAt, 1, 5, 0, 0, bytes.size());  // PT_LOAD, read and execute
    for (std::size_t i = 0; i < moreSegments; ++i) {
        // These segments all take their bytes from the start of the file, but their addresses lie
        // 16 bytes apart beyond the image.
        segment(segmentsAt + (1 + i) * segmentSize, 1, 5, 0, moreAt + i * kMoreSegmentSize, kMoreSegmentSize);
    }
    segment(segmentsAt + (segments - 1) * segmentSize, 2, 4, dynamicAt, dynamicAt, 7 * dynamicSize);
    const std::uint64_t tags[][2] = {{4, hashAt},    {5, stringsAt},   {10, strings.size()},
                                     {6, symbolsAt}, {11, symbolSize}, {0, 0}};
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        put(dynamicAt + i * dynamicSize, tags[i][0], word());
        put(dynamicAt + i * dynamicSize + word(), tags[i][1], word());
    }
    dynamicAt_ = dynamicAt;
    hashAt_ = hashAt;
    stringsSize_ = strings.size();
    put(hashAt, buckets, 4);
    put(hashAt + 4, count, 4);
    std::copy(strings.begin(), strings.end(), bytes.begin() + static_cast<long>(stringsAt));
    const std::size_t bucketsAt = hashAt + 8, chainsAt = bucketsAt + 4 * buckets;
    for (std::size_t i = 1; i < count; ++i) {
        const ImageSymbol &symbol = symbols[(i - 1) % symbols.size()];
        const std::size_t at = symbolsAt + i * symbolSize;
        // A value of zero stays zero. Others keep only their remainder modulo 16 and go to segment
        // i modulo the count: with 3 segments, symbol 4 with value 0x13 lands at moreAt + 16 + 3.
        const std::uint64_t value =
            moreSegments != 0 && symbol.value != 0
                ? moreAt + (i % moreSegments) * kMoreSegmentSize + symbol.value % kMoreSegmentSize
                : symbol.value;
        put(at, nameAt[(i - 1) % symbols.size()], 4);
        put(at + (wide ? 4 : 12), symbol.binding << 4 | symbol.type, 1);
        put(at + (wide ? 6 : 14), symbol.section, 2);
        put(at + (wide ? 8 : 4), value, word());
        // Each symbol goes in front of its bucket's chain.
        const std::size_t bucket = bucketsAt + 4 * (hashes[(i - 1) % symbols.size()] % buckets);
        // The old head must be saved before the bucket is overwritten. An empty bucket holds 0,
        // which also ends the chain: if symbols 1 and 4 share a bucket, it ends up holding 4,
        // chain word 4 holds 1 and chain word 1 holds 0.
        put(chainsAt + 4 * i, get(bucket, 4), 4);
        put(bucket, i, 4);
    }
}

void ElfImage::put(std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t ElfImage::get(std::size_t at, std::size_t width) const {
    std::uint64_t value = 0;
    // Bytes are taken from the highest down, undoing put. The decrement inside the test lets the
    // unsigned index reach 0 without wrapping.
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

std::size_t ElfImage::segmentAt(std::size_t index) const {
    return (wide_ ? 64 : 52) + index * (wide_ ? 56 : 32);
}

void ElfImage::setTag(std::size_t index, std::uint64_t value) {
    put(dynamicAt_ + index * 2 * word() + word(), value, word());
}

void ElfImage::segment(std::size_t at, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                       std::uint64_t address, std::uint64_t size) {
    put(at, type, 4);
    // The flags follow the type in the 64-bit header but come after the sizes in the 32-bit one.
    // The physical address and the alignment are left as they were, zero in a new image.
    put(at + (wide_ ? 4 : 24), flags, 4);
    put(at + (wide_ ? 8 : 4), offset, word());
    put(at + (wide_ ? 16 : 8), address, word());
    put(at + (wide_ ? 32 : 16), size, word());  // in the file
    put(at + (wide_ ? 40 : 20), size, word());  // in memory
}

}  // namespace dorvelnix::images
