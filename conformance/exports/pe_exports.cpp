#include "conformance/exports/pe_exports.h"

#include <algorithm>
#include <optional>

#include "conformance/exports/byte_view.h"
#include "conformance/exports/mapped_image.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::uint64_t kNewHeaderAt = 0x3c;
constexpr std::uint64_t kSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kFileHeaderSize = 20;
// Each group of offsets has its own base: these two count from the file header after the
// signature, the directory counts from the optional header, and the later groups from one section
// header, the export directory or one import descriptor.
constexpr std::uint64_t kSectionCountAt = 2, kOptionalSizeAt = 16;
constexpr std::uint64_t kMagic32 = 0x10b, kMagic64 = 0x20b;
constexpr std::uint64_t kDirectoryCountAt32 = 92, kDirectoryCountAt64 = 108;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kSectionVirtualSizeAt = 8, kSectionAddressAt = 12, kSectionRawSizeAt = 16,
                        kSectionRawAt = 20, kSectionFlagsAt = 36;
constexpr std::uint64_t kSectionExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr std::uint64_t kExportDirectorySize = 40;
constexpr std::uint64_t kFunctionCountAt = 20, kNameCountAt = 24, kFunctionsAt = 28, kNamesAt = 32,
                        kOrdinalsAt = 36;
constexpr std::uint64_t kDirectorySize = 8;
constexpr std::uint64_t kImportDirectory = 1;  // after the export directory
constexpr std::uint64_t kImportDescriptorSize = 20, kImportNameAt = 12, kImportThunksAt = 16;
// More DLLs named than this: the rest are not read.
constexpr std::uint64_t kMostImports = 1024;

class PeReader {
public:
    PeReader(const ByteView &file, LibraryExports &out) : file_(file), out_(out) {}

    std::string read() {
        const auto newHeader = file_.unsignedAt(kNewHeaderAt, 4);
        // The optional is compared directly with the signature, so a read that yields nothing
        // counts as a mismatch too.
        if (!newHeader || file_.unsignedAt(*newHeader, 4) != kSignature) {
            return "an MZ file without a PE header";
        }
        const std::uint64_t header = *newHeader + 4;
        const auto machine = file_.unsignedAt(header, 2);
        const auto sections = file_.unsignedAt(header + kSectionCountAt, 2);
        const auto optionalSize = file_.unsignedAt(header + kOptionalSizeAt, 2);
        const std::uint64_t optional = header + kFileHeaderSize;
        const auto magic = file_.unsignedAt(optional, 2);
        if (!machine || !sections || !optionalSize || !magic) {
            return "truncated PE header";
        }
        out_.machine = static_cast<unsigned>(*machine);
        if (*magic != kMagic32 && *magic != kMagic64) {
            return "unknown PE optional header";
        }
        out_.format = *magic == kMagic32 ? "PE32" : "PE32+";
        const std::uint64_t countAt = *magic == kMagic32 ? kDirectoryCountAt32 : kDirectoryCountAt64;
        const auto directories = file_.unsignedAt(optional + countAt, 4);
        // The header must declare itself large enough to hold the directory count: 96 bytes for
        // PE32, 112 for PE32+.
        if (!directories || *optionalSize < countAt + 4) {
            return "truncated PE optional header";
        }
        // The section table starts where the optional header's declared size ends, not at a fixed
        // offset. The loop below dereferences its fields untested and relies on this check.
        if (!file_.hasArray(optional + *optionalSize, *sections, kSectionHeaderSize)) {
            return "the section table lies outside the file";
        }
        std::vector<MappedRegion> regions;
        for (std::uint64_t i = 0; i < *sections; ++i) {
            const std::uint64_t at = optional + *optionalSize + i * kSectionHeaderSize;
            const std::uint64_t virtualSize = *file_.unsignedAt(at + kSectionVirtualSizeAt, 4);
            const std::uint64_t rawSize = *file_.unsignedAt(at + kSectionRawSizeAt, 4);
            // In memory a section spans its virtual size (its size in the
            // file when that is 0), zero-filled past its bytes in the file.
            const std::uint64_t size = virtualSize != 0 ? virtualSize : rawSize;
            // Bytes in the file beyond the virtual size are not mapped. A virtual size of 0x1000
            // with 0x600 bytes in the file gives 0x600 file bytes and 0xa00 zeros; 0x50 with 0x200
            // gives just 0x50 file bytes.
            const MappedRegion region{*file_.unsignedAt(at + kSectionAddressAt, 4), size,
                                      *file_.unsignedAt(at + kSectionRawAt, 4), std::min(size, rawSize),
                                      (*file_.unsignedAt(at + kSectionFlagsAt, 4) & kSectionExecutable) != 0};
            if (!file_.has(region.fileOffset, region.fileSize)) {
                return "a section's data lies outside the file";
            }
            regions.push_back(region);
        }
        const MappedImage memory(file_, std::move(regions));
        if (memory.overlapping()) {
            return "two sections overlap in memory";
        }
        // The export directory is the first data directory.
        const std::uint64_t exportAt = optional + countAt + 4;
        // Both the count and the declared header size must cover the second directory, which for
        // PE32 takes 92 + 4 + 16 = 112 bytes. Imports are read before the exports are looked at,
        // so a DLL that exports nothing still lists them.
        if (*directories > kImportDirectory &&
            *optionalSize >= countAt + 4 + (kImportDirectory + 1) * kDirectorySize) {
            readImports(memory, *file_.unsignedAt(exportAt + kImportDirectory * kDirectorySize, 4));
        }
        if (*directories == 0 || *optionalSize < countAt + 4 + 8) {
            return {};
        }
        exportAddress_ = *file_.unsignedAt(exportAt, 4);
        exportSize_ = *file_.unsignedAt(exportAt + 4, 4);
        if (exportAddress_ == 0 || exportSize_ == 0) {
            return {};  // exports nothing
        }
        return readDirectory(memory);
    }

private:
    // The DLLs named by the import directory at `address`, as far as they
    // can be read: they do not decide what the file exports.
    void readImports(const MappedImage &memory, std::uint64_t address) {
        if (address == 0) {
            return;
        }
        for (std::uint64_t i = 0; i < kMostImports; ++i) {
            const std::uint64_t descriptor = address + i * kImportDescriptorSize;
            // Names already collected stay in the list when a descriptor or a name cannot be read.
            if (!memory.has(descriptor, kImportDescriptorSize)) {
                return;
            }
            const std::uint64_t nameAt = *memory.unsignedAt(descriptor + kImportNameAt, 4);
            if (nameAt == 0 && *memory.unsignedAt(descriptor + kImportThunksAt, 4) == 0) {
                return;  // the closing empty descriptor
            }
            const MappedRegion *section = memory.regionOf(nameAt, 1);
            const auto name =
                section != nullptr ? memory.stringAt(nameAt, section->address + section->size) : std::nullopt;
            if (!name) {
                return;
            }
            out_.imports.emplace_back(*name);
        }
    }

    std::string readDirectory(const MappedImage &memory) {
        if (!memory.has(exportAddress_, kExportDirectorySize)) {
            return "the export directory lies outside the file";
        }
        const auto field = [&memory, this](std::uint64_t at) {
            return *memory.unsignedAt(exportAddress_ + at, 4);
        };
        const std::uint64_t functions = field(kFunctionCountAt), names = field(kNameCountAt);
        if (names > kMostExports) {
            return "more exported names than any plug-in has (refused, not read)";
        }
        // Each entry of these two tables takes 4 bytes, so a count above a quarter of the file's
        // size is refused before any table is looked up.
        if (functions > file_.size() / 4 || names > file_.size() / 4) {
            return "the export tables lie outside the file";
        }
        const std::uint64_t functionsAt = field(kFunctionsAt), namesAt = field(kNamesAt),
                            ordinalsAt = field(kOrdinalsAt);
        // With no names the table addresses are not checked, since nothing below reads them and
        // they may well be 0. Exports that have an ordinal but no name are not reported.
        if (names != 0 && (!memory.hasArray(functionsAt, functions, 4) ||
                           !memory.hasArray(namesAt, names, 4) || !memory.hasArray(ordinalsAt, names, 2))) {
            return "the export tables lie outside the file";
        }
        std::size_t nameBytes = 0;
        for (std::uint64_t i = 0; i < names; ++i) {
            const std::uint64_t nameAt = *memory.unsignedAt(namesAt + 4 * i, 4);
            const MappedRegion *section = memory.regionOf(nameAt, 1);
            const auto name =
                section != nullptr ? memory.stringAt(nameAt, section->address + section->size) : std::nullopt;
            if (!name) {
                return "an export name lies outside the file";
            }
            // Many entries may point at one long string, so the bytes are summed for each entry
            // and not for each distinct string. The check comes before the copy, which keeps the
            // names held within kMostNameBytes.
            nameBytes += name->size();
            if (nameBytes > kMostNameBytes) {
                return "more exported names than any plug-in has (refused, not read to the end)";
            }
            const std::uint64_t ordinal = *memory.unsignedAt(ordinalsAt + 2 * i, 2);
            // The value indexes the function table directly, with no ordinal base added: 2 picks
            // the address at functionsAt + 8.
            if (ordinal >= functions) {
                return "an export name refers to no exported address";
            }
            const std::uint64_t address = *memory.unsignedAt(functionsAt + 4 * ordinal, 4);
            // An address inside the export directory is a forwarder: the name
            // of another DLL's export, not code.
            const bool forwarded = address >= exportAddress_ && address - exportAddress_ < exportSize_;
            // An export directory at 0x5000 of size 0x200 makes 0x5120 a forwarder and 0x5200 an
            // ordinary address. Forwarders and data exports are kept by name with both flags
            // false.
            const bool code = !forwarded && memory.executable(address);
            out_.exports.push_back({std::string(*name), code, code});
        }
        return {};
    }

    const ByteView &file_;
    LibraryExports &out_;
    // Set by read() before it calls readDirectory(), which uses them to find the tables and to
    // tell forwarders.
    std::uint64_t exportAddress_ = 0, exportSize_ = 0;
};

}  // namespace

LibraryExports readPeExports(const std::vector<unsigned char> &image) {
    const ByteView file(image);
    LibraryExports exports;
    PeReader reader(file, exports);
    if (std::string why = reader.read(); !why.empty()) {
        // Entries gathered before the failure are dropped so that no partial list gets out; the
        // format and machine stay as far as they were read.
        exports.exports.clear();
        exports.imports.clear();
        exports.problem = ReadProblem::BadFile;
        exports.error = std::move(why);
    }
    return exports;
}

}  // namespace dorvelnix::conformance
