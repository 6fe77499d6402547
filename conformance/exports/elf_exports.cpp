#include "exports/elf_exports.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "exports/byte_view.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::size_t kClassIndex = 4;
constexpr std::size_t kDataIndex = 5;
constexpr unsigned char kClass32 = 1;
constexpr unsigned char kClass64 = 2;
constexpr unsigned char kLittleEndian = 1;
constexpr std::uint64_t kMachineAt = 0x12;

constexpr std::uint32_t kSegmentLoad = 1;
constexpr std::uint32_t kSegmentDynamic = 2;
constexpr std::uint32_t kSegmentExecutable = 1;  // PF_X

constexpr std::uint64_t kTagNull = 0;
constexpr std::uint64_t kTagHash = 4;
constexpr std::uint64_t kTagStrings = 5;
constexpr std::uint64_t kTagSymbols = 6;
constexpr std::uint64_t kTagStringsSize = 10;
constexpr std::uint64_t kTagSymbolSize = 11;
constexpr std::uint64_t kTagGnuHash = 0x6ffffef5;
constexpr std::uint64_t kTagVersions = 0x6ffffff0;

constexpr unsigned kBindGlobal = 1;
constexpr unsigned kBindWeak = 2;
constexpr unsigned kBindUnique = 10;
constexpr unsigned kTypeNone = 0, kTypeObject = 1, kTypeFunction = 2, kTypeCommon = 5, kTypeTls = 6,
                   kTypeIndirect = 10;
constexpr std::uint64_t kSectionUndefined = 0;
constexpr std::uint64_t kSectionAbsolute = 0xfff1;
// A version index with this bit is a non-default version, which a lookup by
// name alone never finds.
constexpr std::uint64_t kVersionHidden = 0x8000;
constexpr std::uint64_t kVersionIndex = 0x7fff;
constexpr std::uint64_t kFirstDefinedVersion = 2;

// Where the fields lie in the two classes.
struct Layout {
    const char *format;
    std::size_t word;
    std::uint64_t headerSize, segmentTableAt, segmentEntrySizeAt, segmentCountAt;
    std::uint64_t segmentSize, typeAt, flagsAt, offsetAt, addressAt, fileSizeAt, memorySizeAt;
    std::uint64_t dynamicSize;
    std::uint64_t symbolSize, nameAt, valueAt, infoAt, sectionAt;
};

constexpr Layout kLayout32 = {"ELF32", 4, 52, 0x1c, 0x2a, 0x2c, 32, 0, 24, 4, 8, 16, 20, 8, 16, 0, 4, 12, 14};
constexpr Layout kLayout64 = {"ELF64", 8, 64, 0x20, 0x36, 0x38, 56, 0, 4, 8, 16, 32, 40, 16, 24, 0, 8, 4, 6};

struct Segment {
    std::uint64_t offset, address, fileSize, memorySize;
    bool executable;
};

// One value of the dynamic segment, when the segment has it.
struct Tag {
    bool present = false;
    std::uint64_t value = 0;

    explicit operator bool() const { return present; }
    std::uint64_t operator*() const { return value; }
    Tag &operator=(std::uint64_t given) {
        present = true;
        value = given;
        return *this;
    }
};

class ElfReader {
public:
    ElfReader(const ByteView &file, const Layout &layout, LibraryExports &out)
        : file_(file), layout_(layout), out_(out) {}

    std::string read() {
        if (std::string why = readSegments(); !why.empty()) {
            return why;
        }
        if (std::string why = readDynamic(); !why.empty()) {
            return why;
        }
        return readSymbols();
    }

private:
    std::optional<std::uint64_t> word(std::uint64_t at) const { return file_.unsignedAt(at, layout_.word); }

    std::string readSegments() {
        const auto table = word(layout_.segmentTableAt);
        const auto entrySize = file_.unsignedAt(layout_.segmentEntrySizeAt, 2);
        const auto count = file_.unsignedAt(layout_.segmentCountAt, 2);
        if (!table || !entrySize || !count) {
            return "truncated ELF header";
        }
        if (*count == 0) {
            return "no program headers: nothing the loader could map";
        }
        if (*entrySize < layout_.segmentSize || !file_.hasArray(*table, *count, *entrySize)) {
            return "the program headers lie outside the file";
        }
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::uint64_t at = *table + i * *entrySize;
            const auto type = file_.unsignedAt(at + layout_.typeAt, 4);
            const auto flags = file_.unsignedAt(at + layout_.flagsAt, 4);
            const Segment segment{*word(at + layout_.offsetAt), *word(at + layout_.addressAt),
                                  *word(at + layout_.fileSizeAt), *word(at + layout_.memorySizeAt),
                                  (*flags & kSegmentExecutable) != 0};
            if (*type == kSegmentLoad) {
                if (!file_.has(segment.offset, segment.fileSize)) {
                    return "a loadable segment lies outside the file";
                }
                loads_.push_back(segment);
            } else if (*type == kSegmentDynamic) {
                dynamic_ = segment;  // the loader takes the last one
                hasDynamic_ = true;
            }
        }
        if (loads_.empty()) {
            return "no loadable segment";
        }
        if (!hasDynamic_) {
            return "no dynamic segment: the library exports nothing the loader can find";
        }
        return {};
    }

    // The file offset of `length` bytes at `address` once loaded, when they
    // lie wholly in the part of one loadable segment that comes from the file.
    std::optional<std::uint64_t> fileOffset(std::uint64_t address, std::uint64_t length) const {
        for (const Segment &load : loads_) {
            if (address >= load.address && address - load.address <= load.fileSize &&
                length <= load.fileSize - (address - load.address)) {
                return load.offset + (address - load.address);
            }
        }
        return std::nullopt;
    }

    bool inExecutableSegment(std::uint64_t address) const {
        for (const Segment &load : loads_) {
            if (load.executable && address >= load.address && address - load.address < load.memorySize) {
                return true;
            }
        }
        return false;
    }

    std::string readDynamic() {
        const auto at = fileOffset(dynamic_.address, dynamic_.memorySize);
        if (!at) {
            return "the dynamic segment lies outside the loaded part of the file";
        }
        const std::uint64_t entries = dynamic_.memorySize / layout_.dynamicSize;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t tag = *word(*at + i * layout_.dynamicSize);
            const std::uint64_t value = *word(*at + i * layout_.dynamicSize + layout_.word);
            switch (tag) {
                case kTagNull:
                    i = entries;
                    break;
                case kTagHash:
                    hash_ = value;
                    break;
                case kTagGnuHash:
                    gnuHash_ = value;
                    break;
                case kTagStrings:
                    strings_ = value;
                    break;
                case kTagStringsSize:
                    stringsSize_ = value;
                    break;
                case kTagSymbols:
                    symbols_ = value;
                    break;
                case kTagSymbolSize:
                    symbolSize_ = value;
                    break;
                case kTagVersions:
                    versions_ = value;
                    break;
                default:
                    break;
            }
        }
        if (!symbols_ || !strings_ || !stringsSize_) {
            return "the dynamic segment names no symbol table, string table or string table size";
        }
        if (symbolSize_ && *symbolSize_ != layout_.symbolSize) {
            return "the dynamic symbols have an unknown size";
        }
        if (!gnuHash_ && !hash_) {
            return "no symbol hash table: the loader can find no symbol by name";
        }
        return {};
    }

    std::optional<std::uint64_t> hashWord(std::uint64_t at) const { return file_.unsignedAt(at, 4); }

    // The symbols a lookup by name can reach: [first, end) of the table.
    std::string symbolRange(std::uint64_t &first, std::uint64_t &end) const {
        if (gnuHash_) {
            const auto header = fileOffset(*gnuHash_, 16);
            if (!header) {
                return "the GNU hash table lies outside the loaded part of the file";
            }
            const std::uint64_t buckets = *hashWord(*header), offset = *hashWord(*header + 4);
            const std::uint64_t bloomWords = *hashWord(*header + 8);
            const std::uint64_t bucketsAt = *header + 16 + bloomWords * layout_.word;
            if (!file_.hasArray(*header + 16, bloomWords, layout_.word) ||
                !file_.hasArray(bucketsAt, buckets, 4)) {
                return "the GNU hash table lies outside the file";
            }
            std::uint64_t last = 0;
            for (std::uint64_t i = 0; i < buckets; ++i) {
                last = std::max(last, *hashWord(bucketsAt + 4 * i));
            }
            first = offset;
            end = offset;
            if (last < offset) {
                return {};  // every bucket is empty
            }
            // The chain of the last bucket ends the table: follow it to the
            // entry whose low bit is set.
            const std::uint64_t chainsAt = bucketsAt + 4 * buckets;
            for (std::uint64_t index = last;; ++index) {
                const auto chain = hashWord(chainsAt + 4 * (index - offset));
                if (!chain) {
                    return "a GNU hash chain runs past the end of the file";
                }
                if ((*chain & 1) != 0) {
                    end = index + 1;
                    return {};
                }
            }
        }
        const auto header = fileOffset(*hash_, 8);
        if (!header) {
            return "the hash table lies outside the loaded part of the file";
        }
        first = 1;  // entry 0 is the null symbol
        end = *hashWord(*header + 4);
        return {};
    }

    std::string readSymbols() {
        std::uint64_t first = 0, end = 0;
        if (std::string why = symbolRange(first, end); !why.empty()) {
            return why;
        }
        if (end <= first) {
            return {};
        }
        if (end > file_.size() / layout_.symbolSize) {
            return "the symbol table lies outside the file";
        }
        const auto symbols = fileOffset(*symbols_, end * layout_.symbolSize);
        const auto strings = fileOffset(*strings_, *stringsSize_);
        if (!symbols || !strings) {
            return "the symbol or string table lies outside the loaded part of the file";
        }
        std::optional<std::uint64_t> versions;
        if (versions_) {
            versions = fileOffset(*versions_, end * 2);
            if (!versions) {
                return "the symbol version table lies outside the loaded part of the file";
            }
        }
        std::size_t nameBytes = 0;
        for (std::uint64_t index = first; index < end; ++index) {
            const std::uint64_t at = *symbols + index * layout_.symbolSize;
            const std::uint64_t info = *file_.unsignedAt(at + layout_.infoAt, 1);
            const std::uint64_t section = *file_.unsignedAt(at + layout_.sectionAt, 2);
            const std::uint64_t value = *word(at + layout_.valueAt);
            const unsigned binding = static_cast<unsigned>(info >> 4);
            const unsigned type = static_cast<unsigned>(info & 0xf);
            const bool found = (binding == kBindGlobal || binding == kBindWeak || binding == kBindUnique) &&
                               (type == kTypeNone || type == kTypeObject || type == kTypeFunction ||
                                type == kTypeCommon || type == kTypeTls || type == kTypeIndirect) &&
                               section != kSectionUndefined &&
                               (value != 0 || section == kSectionAbsolute || type == kTypeTls);
            if (!found) {
                continue;
            }
            if (versions) {
                const std::uint64_t version = *file_.unsignedAt(*versions + 2 * index, 2);
                if ((version & kVersionHidden) != 0 && (version & kVersionIndex) >= kFirstDefinedVersion) {
                    continue;
                }
            }
            const std::uint64_t nameOffset = *file_.unsignedAt(at + layout_.nameAt, 4);
            const auto name = nameOffset < *stringsSize_
                                  ? file_.stringAt(*strings + nameOffset, *strings + *stringsSize_)
                                  : std::nullopt;
            if (!name) {
                return "a symbol name lies outside the string table";
            }
            nameBytes += name->size();
            if (out_.exports.size() == kMostExports || nameBytes > kMostNameBytes) {
                return "more exported names than any plug-in has (refused, not read to the end)";
            }
            const bool executable =
                type != kTypeTls && section != kSectionAbsolute && inExecutableSegment(value);
            out_.exports.push_back({std::string(*name), type == kTypeFunction, executable,
                                    section == kSectionAbsolute && value == 0});
        }
        return {};
    }

    const ByteView &file_;
    const Layout &layout_;
    LibraryExports &out_;
    std::vector<Segment> loads_;
    Segment dynamic_{};
    bool hasDynamic_ = false;
    Tag hash_, gnuHash_, strings_, stringsSize_, symbols_, symbolSize_, versions_;
};

}  // namespace

LibraryExports readElfExports(const std::vector<unsigned char> &image) {
    const ByteView file(image);
    LibraryExports exports;
    const auto fail = [&exports](std::string why) {
        exports.exports.clear();
        exports.problem = ReadProblem::BadFile;
        exports.error = std::move(why);
        return exports;
    };
    if (image.size() <= kDataIndex) {
        return fail("truncated ELF header");
    }
    if (image[kDataIndex] != kLittleEndian) {
        return fail("not a little-endian ELF file");
    }
    const Layout *layout = image[kClassIndex] == kClass32   ? &kLayout32
                           : image[kClassIndex] == kClass64 ? &kLayout64
                                                            : nullptr;
    if (layout == nullptr) {
        return fail("unknown ELF class");
    }
    exports.format = layout->format;
    if (image.size() < layout->headerSize) {
        return fail("truncated ELF header");
    }
    exports.machine = static_cast<unsigned>(*file.unsignedAt(kMachineAt, 2));
    ElfReader reader(file, *layout, exports);
    if (std::string why = reader.read(); !why.empty()) {
        return fail(std::move(why));
    }
    return exports;
}

}  // namespace dorvelnix::conformance
