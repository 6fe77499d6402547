/*
 * Lists the symbol names a little-endian ELF library exports, working on the file's bytes alone,
 * without loading it. Control goes from the file to a byte vector, then through checks of magic,
 * byte order and class that choose a field layout, and on to one walk over the section headers and
 * the dynamic symbols. Every multi-byte field is read through a bounds-checked reader whose empty
 * result becomes an error text. A failure at any step returns no names, even if some were already
 * gathered.
 */
#include "elf_exports.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace dorvelnix::conformance {
namespace {

constexpr unsigned char kMagic[] = {0x7f, 'E', 'L', 'F'};
constexpr std::size_t kClassIndex = 4;
constexpr std::size_t kDataIndex = 5;
constexpr unsigned char kClass32 = 1;
constexpr unsigned char kClass64 = 2;
constexpr unsigned char kLittleEndian = 1;

constexpr std::uint32_t kSectionDynamicSymbols = 11;  // SHT_DYNSYM
constexpr std::uint16_t kUndefinedSection = 0;        // SHN_UNDEF
constexpr unsigned kBindLocal = 0;
constexpr unsigned kVisibilityInternal = 1;
constexpr unsigned kVisibilityHidden = 2;

constexpr std::uintmax_t kLargestFile = 1u << 30;
// Caps the count taken from the file. With an entry size of at most 65535, count times entry size
// stays below 2^36, so the product cannot wrap before the bounds check.
constexpr std::uint64_t kMostSections = 1u << 20;

// Where the fields of the file header, a section header and a symbol lie;
// they differ between the two classes.
struct Layout {
    std::size_t headerSize;
    std::size_t sectionTableOffset, sectionTableOffsetWidth;
    std::size_t sectionEntrySizeAt, sectionCountAt;
    std::size_t sectionSize;  // smallest section header
    std::size_t sectionTypeAt, sectionOffsetAt, sectionSizeAt, sectionLinkAt, wordWidth;
    std::size_t symbolSize;  // smallest symbol entry
    std::size_t symbolNameAt, symbolInfoAt, symbolOtherAt, symbolSectionAt;
};

// The values are matched to the fields by position, and all fields have the same type, so a
// swapped pair would still compile. Keep them in the order of the struct.
constexpr Layout kLayout32 = {52, 0x20, 4, 0x2e, 0x30, 40, 4, 16, 20, 24, 4, 16, 0, 12, 13, 14};
constexpr Layout kLayout64 = {64, 0x28, 8, 0x3a, 0x3c, 64, 4, 24, 32, 40, 8, 24, 0, 4, 5, 6};

// A little-endian view of the image that refuses to read past its end.
class Reader {
public:
    // Keeps a reference, not a copy: the image must outlive the reader.
    explicit Reader(const std::vector<unsigned char> &image) : image_(image) {}

    // Subtracts instead of adding offset and length, which could wrap for huge values from the
    // file. The first test keeps the subtraction from going below zero. A zero length at the very
    // end is accepted.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= image_.size() && length <= image_.size() - offset;
    }

    std::optional<std::uint64_t> unsignedAt(std::uint64_t offset, std::size_t width) const {
        if (!has(offset, width)) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        // Goes from the last byte down, so the highest byte is shifted in first: bytes 34 12 with
        // width 2 give 0x12, then 0x1234.
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | image_[static_cast<std::size_t>(offset) + i];
        }
        return value;
    }

    // A zero-terminated string that lies wholly inside [begin, end).
    std::optional<std::string> stringAt(std::uint64_t begin, std::uint64_t end, std::uint64_t offset) const {
        std::string text;
        for (std::uint64_t at = begin + offset; at < end && at < image_.size(); ++at) {
            const char c = static_cast<char>(image_[static_cast<std::size_t>(at)]);
            if (c == '\0') {
                return text;
            }
            text += c;
        }
        // The end came before a zero byte, or the offset already lay past it. An empty name is
        // different: it returns an empty string.
        return std::nullopt;
    }

private:
    const std::vector<unsigned char> &image_;
};

struct Section {
    std::uint32_t type;
    std::uint64_t offset, size, link;
};

ElfExports failure(std::string why) { return {{}, std::move(why)}; }

std::optional<Section> sectionAt(const Reader &reader, const Layout &layout, std::uint64_t at) {
    const auto type = reader.unsignedAt(at + layout.sectionTypeAt, 4);
    const auto offset = reader.unsignedAt(at + layout.sectionOffsetAt, layout.wordWidth);
    const auto size = reader.unsignedAt(at + layout.sectionSizeAt, layout.wordWidth);
    const auto link = reader.unsignedAt(at + layout.sectionLinkAt, 4);
    if (!type || !offset || !size || !link) {
        return std::nullopt;
    }
    return Section{static_cast<std::uint32_t>(*type), *offset, *size, *link};
}

ElfExports readSymbols(const Reader &reader, const Layout &layout) {
    const auto tableOffset = reader.unsignedAt(layout.sectionTableOffset, layout.sectionTableOffsetWidth);
    const auto entrySize = reader.unsignedAt(layout.sectionEntrySizeAt, 2);
    auto count = reader.unsignedAt(layout.sectionCountAt, 2);
    if (!tableOffset || !entrySize || !count) {
        return failure("truncated ELF header");
    }
    if (*tableOffset == 0) {
        return failure("no section headers");
    }
    if (*entrySize < layout.sectionSize) {
        return failure("section header entries are too small");
    }
    if (*count == 0) {
        // Extended numbering: the count sits in the first section header.
        const auto first = sectionAt(reader, layout, *tableOffset);
        if (!first) {
            return failure("section headers lie outside the file");
        }
        // If this size is zero too, the search below finds nothing and reports a missing dynamic
        // symbol table.
        count = first->size;
    }
    if (*count > kMostSections || !reader.has(*tableOffset, *count * *entrySize)) {
        return failure("section headers lie outside the file");
    }
    std::optional<Section> symbols;
    // Stops at the first dynamic symbol section; later ones are ignored.
    for (std::uint64_t i = 0; i < *count && !symbols; ++i) {
        const auto section = sectionAt(reader, layout, *tableOffset + i * *entrySize);
        if (section && section->type == kSectionDynamicSymbols) {
            symbols = section;
        }
    }
    if (!symbols) {
        return failure("no dynamic symbol table");
    }
    // The link is an index into the section headers, so it must be below the count before it is
    // turned into an offset.
    if (symbols->link >= *count) {
        return failure("the dynamic symbol table names no string table");
    }
    const auto strings = sectionAt(reader, layout, *tableOffset + symbols->link * *entrySize);
    if (!strings || !reader.has(strings->offset, strings->size) ||
        !reader.has(symbols->offset, symbols->size)) {
        return failure("the dynamic symbol table lies outside the file");
    }
    ElfExports exports;
    // Entry 0 is the null symbol.
    for (std::uint64_t at = symbols->offset + layout.symbolSize;
         at + layout.symbolSize <= symbols->offset + symbols->size; at += layout.symbolSize) {
        const auto name = reader.unsignedAt(at + layout.symbolNameAt, 4);
        const auto info = reader.unsignedAt(at + layout.symbolInfoAt, 1);
        const auto other = reader.unsignedAt(at + layout.symbolOtherAt, 1);
        const auto sectionIndex = reader.unsignedAt(at + layout.symbolSectionAt, 2);
        if (!name || !info || !other || !sectionIndex) {
            return failure("truncated dynamic symbol");
        }
        // Binding is the high half of the info byte and visibility the low two bits of the other
        // byte: info 0x12 gives binding 1, which is not local.
        const unsigned binding = static_cast<unsigned>(*info >> 4);
        const unsigned visibility = static_cast<unsigned>(*other & 3u);
        // Undefined symbols are imports, and local, internal or hidden ones cannot be reached from
        // outside. What is left, functions and data alike, is listed in table order with
        // duplicates kept.
        if (*sectionIndex == kUndefinedSection || binding == kBindLocal ||
            visibility == kVisibilityInternal || visibility == kVisibilityHidden) {
            continue;
        }
        auto text = reader.stringAt(strings->offset, strings->offset + strings->size, *name);
        if (!text) {
            return failure("a symbol name lies outside the string table");
        }
        exports.names.push_back(std::move(*text));
    }
    return exports;
}

}  // namespace

ElfExports readElfExports(const std::vector<unsigned char> &image) {
    const Reader reader(image);
    // The size test must come first, since the comparison reads four bytes of the image.
    if (image.size() < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), image.begin())) {
        return failure("not an ELF file");
    }
    // Covers the class byte as well, which lies just before the data byte.
    if (image.size() <= kDataIndex) {
        return failure("truncated ELF header");
    }
    if (image[kDataIndex] != kLittleEndian) {
        return failure("not a little-endian ELF file");
    }
    switch (image[kClassIndex]) {
        case kClass32:
            // Once the whole header is known to be present, the header fields read by readSymbols
            // lie inside the image.
            return image.size() < kLayout32.headerSize ? failure("truncated ELF header")
                                                       : readSymbols(reader, kLayout32);
        case kClass64:
            return image.size() < kLayout64.headerSize ? failure("truncated ELF header")
                                                       : readSymbols(reader, kLayout64);
        default:
            return failure("unknown ELF class");
    }
}

ElfExports readElfExportsFromFile(const std::string &path) {
    // Opened at the end, so that the position gives the size; the seek back to 0 before reading is
    // needed for the same reason.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return failure("cannot open " + path);
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kLargestFile) {
        return failure("cannot read " + path);
    }
    std::vector<unsigned char> image(static_cast<std::size_t>(size));
    file.seekg(0);
    // A short read counts as a failure. An empty file passes here and is then rejected as not
    // being ELF.
    if (!file.read(reinterpret_cast<char *>(image.data()), static_cast<std::streamsize>(image.size()))) {
        return failure("cannot read " + path);
    }
    return readElfExports(image);
}

}  // namespace dorvelnix::conformance
