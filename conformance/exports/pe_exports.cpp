#include "exports/pe_exports.h"

#include <algorithm>
#include <optional>

#include "exports/byte_view.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::uint64_t kNewHeaderAt = 0x3c;
constexpr std::uint64_t kSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kFileHeaderSize = 20;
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

struct Section {
    std::uint64_t address, size, rawAt;
    bool executable;
};

class PeReader {
public:
    PeReader(const ByteView &file, LibraryExports &out) : file_(file), out_(out) {}

    std::string read() {
        const auto newHeader = file_.unsignedAt(kNewHeaderAt, 4);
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
        if (!directories || *optionalSize < countAt + 4) {
            return "truncated PE optional header";
        }
        if (!file_.hasArray(optional + *optionalSize, *sections, kSectionHeaderSize)) {
            return "the section table lies outside the file";
        }
        for (std::uint64_t i = 0; i < *sections; ++i) {
            const std::uint64_t at = optional + *optionalSize + i * kSectionHeaderSize;
            const std::uint64_t virtualSize = *file_.unsignedAt(at + kSectionVirtualSizeAt, 4);
            const std::uint64_t rawSize = *file_.unsignedAt(at + kSectionRawSizeAt, 4);
            sections_.push_back({*file_.unsignedAt(at + kSectionAddressAt, 4),
                                 virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize,
                                 *file_.unsignedAt(at + kSectionRawAt, 4),
                                 (*file_.unsignedAt(at + kSectionFlagsAt, 4) & kSectionExecutable) != 0});
        }
        // The export directory is the first data directory.
        const std::uint64_t exportAt = optional + countAt + 4;
        if (*directories > kImportDirectory &&
            *optionalSize >= countAt + 4 + (kImportDirectory + 1) * kDirectorySize) {
            readImports(exportAt + kImportDirectory * kDirectorySize);
        }
        if (*directories == 0 || *optionalSize < countAt + 4 + 8) {
            return {};
        }
        exportAddress_ = *file_.unsignedAt(exportAt, 4);
        exportSize_ = *file_.unsignedAt(exportAt + 4, 4);
        if (exportAddress_ == 0 || exportSize_ == 0) {
            return {};  // exports nothing
        }
        return readDirectory();
    }

private:
    std::optional<std::uint64_t> fileOffset(std::uint64_t address, std::uint64_t length,
                                            std::uint64_t *end = nullptr) const {
        for (const Section &section : sections_) {
            if (address >= section.address && address - section.address <= section.size &&
                length <= section.size - (address - section.address) &&
                file_.has(section.rawAt, section.size)) {
                if (end != nullptr) {
                    *end = section.rawAt + section.size;
                }
                return section.rawAt + (address - section.address);
            }
        }
        return std::nullopt;
    }

    bool executable(std::uint64_t address) const {
        for (const Section &section : sections_) {
            if (section.executable && address >= section.address &&
                address - section.address < section.size) {
                return true;
            }
        }
        return false;
    }

    // The DLLs the import directory at `directoryAt` names, as far as they
    // can be read: they do not decide what the file exports.
    void readImports(std::uint64_t directoryAt) {
        const std::uint64_t address = *file_.unsignedAt(directoryAt, 4);
        if (address == 0) {
            return;
        }
        for (std::uint64_t i = 0; i < kMostImports; ++i) {
            const auto descriptor = fileOffset(address + i * kImportDescriptorSize, kImportDescriptorSize);
            if (!descriptor) {
                return;
            }
            const std::uint64_t nameAddress = *file_.unsignedAt(*descriptor + kImportNameAt, 4);
            if (nameAddress == 0 && *file_.unsignedAt(*descriptor + kImportThunksAt, 4) == 0) {
                return;  // the closing empty descriptor
            }
            std::uint64_t end = 0;
            const auto nameAt = fileOffset(nameAddress, 0, &end);
            const auto name = nameAt ? file_.stringAt(*nameAt, end) : std::nullopt;
            if (!name) {
                return;
            }
            out_.imports.emplace_back(*name);
        }
    }

    std::string readDirectory() {
        const auto directory = fileOffset(exportAddress_, kExportDirectorySize);
        if (!directory) {
            return "the export directory lies outside the file";
        }
        const std::uint64_t functions = *file_.unsignedAt(*directory + kFunctionCountAt, 4);
        const std::uint64_t names = *file_.unsignedAt(*directory + kNameCountAt, 4);
        if (names > kMostExports) {
            return "more exported names than any plug-in has (refused, not read)";
        }
        if (functions > file_.size() / 4 || names > file_.size() / 4) {
            return "the export tables lie outside the file";
        }
        const auto functionsAt = fileOffset(*file_.unsignedAt(*directory + kFunctionsAt, 4), functions * 4);
        const auto namesAt = fileOffset(*file_.unsignedAt(*directory + kNamesAt, 4), names * 4);
        const auto ordinalsAt = fileOffset(*file_.unsignedAt(*directory + kOrdinalsAt, 4), names * 2);
        if (names != 0 && (!functionsAt || !namesAt || !ordinalsAt)) {
            return "the export tables lie outside the file";
        }
        std::size_t nameBytes = 0;
        for (std::uint64_t i = 0; i < names; ++i) {
            std::uint64_t end = 0;
            const auto nameAt = fileOffset(*file_.unsignedAt(*namesAt + 4 * i, 4), 0, &end);
            const auto name = nameAt ? file_.stringAt(*nameAt, end) : std::nullopt;
            if (!name) {
                return "an export name lies outside the file";
            }
            nameBytes += name->size();
            if (nameBytes > kMostNameBytes) {
                return "more exported names than any plug-in has (refused, not read to the end)";
            }
            const std::uint64_t ordinal = *file_.unsignedAt(*ordinalsAt + 2 * i, 2);
            if (ordinal >= functions) {
                return "an export name refers to no exported address";
            }
            const std::uint64_t address = *file_.unsignedAt(*functionsAt + 4 * ordinal, 4);
            // An address inside the export directory is a forwarder: the name
            // of another DLL's export, not code.
            const bool forwarded = address >= exportAddress_ && address - exportAddress_ < exportSize_;
            const bool code = !forwarded && executable(address);
            out_.exports.push_back({std::string(*name), code, code});
        }
        return {};
    }

    const ByteView &file_;
    LibraryExports &out_;
    std::vector<Section> sections_;
    std::uint64_t exportAddress_ = 0, exportSize_ = 0;
};

}  // namespace

LibraryExports readPeExports(const std::vector<unsigned char> &image) {
    const ByteView file(image);
    LibraryExports exports;
    PeReader reader(file, exports);
    if (std::string why = reader.read(); !why.empty()) {
        exports.exports.clear();
        exports.imports.clear();
        exports.problem = ReadProblem::BadFile;
        exports.error = std::move(why);
    }
    return exports;
}

}  // namespace dorvelnix::conformance
