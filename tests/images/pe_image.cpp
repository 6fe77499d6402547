/*
 * Builds a small DLL in memory: offsets first, then one zeroed byte vector, then headers, section
 * table, export tables and names. Code and data have bytes in the file, while any sections between
 * them exist only in memory. Export fields hold addresses relative to the image, so offsets in the
 * data section are converted before they are stored. The offsets kept as members let callers patch
 * fields later with put.
 */
#include "images/pe_image.h"

#include <cstring>

namespace dorvelnix::images {
namespace {

constexpr std::size_t kFileAlignment = 0x200;
constexpr std::uint32_t kMoreSectionSize = 0x10;
constexpr std::uint32_t kCodeFlags = 0x60000020, kDataFlags = 0xc0000040;

std::size_t roundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

}  // namespace

PeImage::PeImage(bool wide)
    : PeImage(wide, {{"addDevice", ExportKind::Code},
                     {"table", ExportKind::Data},
                     {"forwarded", ExportKind::Forwarded}}) {}

PeImage::PeImage(bool wide, const std::vector<ImageExport> &exports, std::size_t moreSections) {
    const std::size_t header = 0x44, optionalSize = wide ? 240 : 224, directories = wide ? 108 : 92;
    optionalAt_ = header + 20;
    sections_ = 2 + moreSections;
    sectionsAt_ = optionalAt_ + optionalSize;
    // The code starts at the first file-aligned offset after the section table. With two sections
    // that is 0x200 in either width, which puts the data at 0x400.
    codeAt = roundUp(sectionAt(sections_), kFileAlignment);
    dataAt = codeAt + kSectionSize;
    const std::uint32_t moreAddress = kCodeAddress + 0x1000;
    // The data moves up past the small sections to a fresh page: 0x2000 with none of them, 0x3000
    // with three.
    dataAddress = static_cast<std::uint32_t>(roundUp(moreAddress + kMoreSectionSize * moreSections, 0x1000));
    // The directory, then the addresses, the names' addresses, their
    // ordinals and the names, the forwarder's target last.
    const std::size_t count = exports.size();
    // The directory takes 40 bytes, so the first table can start at 0x40. For three exports the
    // addresses, names, ordinals and text begin at 0x40, 0x50, 0x60 and 0x70 from dataAt.
    namesAt_ = dataAt + 0x40 + roundUp(4 * count, 16);
    ordinalsAt_ = namesAt_ + roundUp(4 * count, 16);
    std::size_t text = ordinalsAt_ + roundUp(2 * count, 16);
    std::string names;
    for (const ImageExport &each : exports) {
        names += each.name + '\0';
    }
    const std::size_t forwarderAt = text + names.size();
    const std::string forwarder = "OTHER.fn";
    // The added directory range keeps the data exports' target, 0x180 into the section, inside it
    // even when the names are short.
    const std::size_t dataSize =
        roundUp(forwarderAt + forwarder.size() + 1 - dataAt + kDirectoryRange, kSectionSize);
    bytes.assign(dataAt + dataSize, 0);

    bytes[0] = 'M', bytes[1] = 'Z';
    put(0x3c, 0x40, 4);
    put(0x40, 0x00004550, 4);
    put(header, wide ? 0x8664 : 0x14c, 2);
    put(header + 2, sections_, 2);
    put(header + 16, optionalSize, 2);
    put(optionalAt_, wide ? 0x20b : 0x10b, 2);
    put(optionalAt_ + directories, 16, 4);
    exportEntryAt_ = optionalAt_ + directories + 4;
    put(exportEntryAt_, dataAddress, 4);
    put(exportEntryAt_ + 4, kDirectoryRange, 4);
    const auto section = [this](std::size_t index, std::uint32_t address, std::size_t size, std::size_t rawAt,
                                std::size_t rawSize, std::uint32_t flags) {
        put(sectionAt(index) + 8, size, 4);
        put(sectionAt(index) + 12, address, 4);
        put(sectionAt(index) + 16, rawSize, 4);
        put(sectionAt(index) + 20, rawAt, 4);
        put(sectionAt(index) + 36, flags, 4);
    };
    section(0, kCodeAddress, kSectionSize, codeAt, kSectionSize, kCodeFlags);
    for (std::size_t i = 0; i < moreSections; ++i) {
        section(1 + i, static_cast<std::uint32_t>(moreAddress + kMoreSectionSize * i), kMoreSectionSize, 0, 0,
                kCodeFlags);
    }
    section(dataSection(), dataAddress, dataSize, dataAt, dataSize, kDataFlags);

    // Holds only for offsets within the data section, whose bytes keep the same spacing in the
    // file and in memory.
    const auto address = [this](std::size_t at) {
        return static_cast<std::uint32_t>(dataAddress + (at - dataAt));
    };
    put(dataAt + 20, count, 4);
    put(dataAt + 24, count, 4);
    put(dataAt + 28, address(addressAt(0)), 4);
    put(dataAt + 32, address(namesAt_), 4);
    put(dataAt + 36, address(ordinalsAt_), 4);
    std::size_t code = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t target = 0;
        switch (exports[i].kind) {
            case ExportKind::Code:
                // Only code exports advance the counter, so the others don't use up a section.
                // With two small sections, three code exports get 0x2000, 0x2010 and 0x2000.
                target =
                    moreSections == 0
                        ? kCodeAddress + 0x10
                        : static_cast<std::uint32_t>(moreAddress + kMoreSectionSize * (code % moreSections));
                ++code;
                break;
            case ExportKind::Data:
                // An address inside the directory's range would be read as a forwarder, so the
                // data target lies 0x80 beyond that range's end.
                target = static_cast<std::uint32_t>(dataAddress + kDirectoryRange + 0x80);
                break;
            case ExportKind::Forwarded:
                // A forwarder is recognised by its address falling within the directory's range.
                // With the three default exports the string is at 0x8a, inside the 0x100 bytes.
                target = address(forwarderAt);
                break;
        }
        put(addressAt(i), target, 4);
        put(namePointerAt(i), address(text), 4);
        // The ordinal is an index into the address table, so name i leads to address i until a
        // caller changes it.
        put(ordinalAt(i), i, 2);
        std::memcpy(bytes.data() + text, exports[i].name.c_str(), exports[i].name.size() + 1);
        text += exports[i].name.size() + 1;
    }
    std::memcpy(bytes.data() + forwarderAt, forwarder.c_str(), forwarder.size() + 1);
}

void PeImage::put(std::size_t at, std::uint64_t value, std::size_t width) {
    // The lowest byte goes first and bits beyond the width are dropped. The vector never grows
    // here, so the field must lie within it.
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace dorvelnix::images
