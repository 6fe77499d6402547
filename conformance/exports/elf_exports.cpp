/*
 * Turns the bytes of an ELF library into a list of exports or one error text. readElfExports
 * checks the identification bytes, picks the layout for the file's class and hands over to
 * ElfReader, whose steps depend on each other in order. The program headers give the mapped
 * regions, and the dynamic entries, read by address through those regions, name the tables. The
 * version lists then decide whether the version table counts, and findElfExports fills the list.
 * Each step returns an empty string on success; the first other answer ends the run and becomes
 * the error.
 */
#include "conformance/exports/elf_exports.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "conformance/exports/byte_view.h"
#include "conformance/exports/elf_lookup.h"
#include "conformance/exports/mapped_image.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::size_t kClassIndex = 4;
constexpr std::size_t kDataIndex = 5;
constexpr unsigned char kClass32 = 1;
constexpr unsigned char kClass64 = 2;
constexpr unsigned char kLittleEndian = 1;
// The same offset in both classes, so the machine can be read without a Layout.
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
constexpr std::uint64_t kTagVersionDefinitions = 0x6ffffffc;
constexpr std::uint64_t kTagVersionNeeds = 0x6ffffffe;

// The version tables' entries: a needed file (the versions it gives are
// in a list of its own) and each of those versions; a defined version.
constexpr std::uint64_t kNeedSize = 16, kNeedAuxiliaryAt = 8, kNeedNextAt = 12;
constexpr std::uint64_t kNeededSize = 16, kNeededIndexAt = 6, kNeededNextAt = 12;
constexpr std::uint64_t kDefinitionSize = 20, kDefinitionIndexAt = 4, kDefinitionNextAt = 16;
constexpr std::uint64_t kNeedVersion = 1;  // the only layout the loader takes
// Drops the top bit of a version index: 0x8003 counts as 3.
constexpr std::uint64_t kVersionIndex = 0x7fff;

// Where the fields lie in the two classes.
struct Layout {
    const char *format;
    // Bytes in an address, offset or size, and in each half of a dynamic entry, whose value
    // therefore lies `word` bytes after its tag.
    std::size_t word;
    std::uint64_t headerSize, segmentTableAt, segmentEntrySizeAt, segmentCountAt;
    // Offsets within one program header, not within the file.
    std::uint64_t segmentSize, typeAt, flagsAt, offsetAt, addressAt, fileSizeAt, memorySizeAt;
    std::uint64_t dynamicSize, symbolSize;
    std::uint64_t addressSpace;  // the last address plus one, 0 for all 64 bits
};

// The flags are not in the same place in the two classes: at 24, after the sizes, in ELF32, but at
// 4, right after the type, in ELF64.
constexpr Layout kLayout32 = {"ELF32", 4, 52, 0x1c, 0x2a, 0x2c, 32, 0,
                              24,      4, 8,  16,   20,   8,    16, std::uint64_t{1} << 32};
constexpr Layout kLayout64 = {"ELF64", 8, 64, 0x20, 0x36, 0x38, 56, 0, 4, 8, 16, 32, 40, 16, 24, 0};

// One value of the dynamic segment, when the segment has it.
struct Tag {
    // Kept apart from the value, so that an entry holding 0 still counts as given.
    bool present = false;
    std::uint64_t value = 0;

    explicit operator bool() const { return present; }
    std::uint64_t operator*() const { return value; }
    // Assigning again replaces the value, so of several entries with one tag the last one counts.
    Tag &operator=(std::uint64_t given) {
        present = true;
        value = given;
        return *this;
    }
};

// Good for one read: regions_ and tables_ are filled as the steps go and not reset. It holds
// references to the file, the layout and the result, which must outlive it.
class ElfReader {
public:
    ElfReader(const ByteView &file, const Layout &layout, LibraryExports &out)
        : file_(file), layout_(layout), out_(out) {}

    std::string read() {
        if (std::string why = readSegments(); !why.empty()) {
            return why;
        }
        const MappedImage memory(file_, regions_);
        if (memory.overlapping()) {
            return "two loadable segments overlap in memory";
        }
        if (std::string why = readDynamic(memory); !why.empty()) {
            return why;
        }
        if (std::string why = readVersions(memory); !why.empty()) {
            return why;
        }
        // The lookup adds name offsets and the table's size to tables_.strings with plain
        // additions, so the whole range is checked before it starts.
        if (!memory.has(tables_.strings, tables_.stringsSize)) {
            return "the string table lies outside the loaded part of the file";
        }
        return findElfExports(memory, tables_, out_.exports);
    }

private:
    std::optional<std::uint64_t> word(std::uint64_t at) const { return file_.unsignedAt(at, layout_.word); }

    // Collects the loadable segments into regions_, in header order, and notes the address of the
    // dynamic segment. Nothing can be read by address until this has succeeded.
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
        // Entries may be larger than the layout's, since the file's own entry size is the stride,
        // but not smaller. Once this holds, each field read in the loop lies inside the file,
        // which is why the optionals there are dereferenced untested.
        if (*entrySize < layout_.segmentSize || !file_.hasArray(*table, *count, *entrySize)) {
            return "the program headers lie outside the file";
        }
        bool loadable = false, dynamic = false;
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::uint64_t at = *table + i * *entrySize;
            const std::uint64_t type = *file_.unsignedAt(at + layout_.typeAt, 4);
            const std::uint64_t address = *word(at + layout_.addressAt);
            if (type == kSegmentLoad) {
                const MappedRegion region{
                    address, *word(at + layout_.memorySizeAt), *word(at + layout_.offsetAt),
                    *word(at + layout_.fileSizeAt),
                    (*file_.unsignedAt(at + layout_.flagsAt, 4) & kSegmentExecutable) != 0};
                if (!file_.has(region.fileOffset, region.fileSize)) {
                    return "a loadable segment lies outside the file";
                }
                if (region.fileSize > region.size) {
                    return "a loadable segment is larger in the file than in memory";
                }
                // The segment's last byte must have an address.
                const std::uint64_t last = layout_.addressSpace - 1;  // all ones for 64 bits
                // Compares without forming address + size, which could wrap. In ELF32, address
                // 0xfffff000 with size 0x1000 passes, as 0xfff is not above 0xfff; size 0x1001 is
                // refused. The address is tested first so that last - address cannot wrap, and
                // size 0 is let through because size - 1 would.
                if (region.size != 0 && (region.address > last || region.size - 1 > last - region.address)) {
                    return "a loadable segment runs past the end of the address space";
                }
                regions_.push_back(region);
                loadable = true;
            } else if (type == kSegmentDynamic) {
                dynamicAddress_ = address;  // the loader takes the last one
                dynamic = true;
            }
        }
        if (!loadable) {
            return "no loadable segment";
        }
        if (!dynamic) {
            return "no dynamic segment: the library exports nothing the loader can find";
        }
        return {};
    }

    // The loader reads the dynamic entries from the segment's address up to
    // the first null entry, whatever size the program header gives.
    std::string readDynamic(const MappedImage &memory) {
        Tag hash, gnuHash, strings, stringsSize, symbols, symbolSize;
        // Bounds the walk by what the file could hold: 4096 bytes of ELF64 have room for 256
        // entries of 16 bytes, so i = 257 is refused.
        const std::uint64_t most = file_.size() / layout_.dynamicSize;
        for (std::uint64_t i = 0;; ++i) {
            const std::uint64_t at = dynamicAddress_ + i * layout_.dynamicSize;
            // The middle test catches an address that wrapped past 64 bits. The last one must come
            // before the reads below, which are dereferenced untested.
            if (i > most || at < dynamicAddress_ || !memory.has(at, layout_.dynamicSize)) {
                return "the dynamic segment runs out of the loaded part of the file before its end";
            }
            const auto tag = memory.unsignedAt(at, layout_.word);
            const auto value = memory.unsignedAt(at + layout_.word, layout_.word);
            // Tested ahead of the switch, where a break would leave only the switch and not the
            // loop.
            if (*tag == kTagNull) {
                break;
            }
            switch (*tag) {
                case kTagHash:
                    hash = *value;
                    break;
                case kTagGnuHash:
                    gnuHash = *value;
                    break;
                case kTagStrings:
                    strings = *value;
                    break;
                case kTagStringsSize:
                    stringsSize = *value;
                    break;
                case kTagSymbols:
                    symbols = *value;
                    break;
                case kTagSymbolSize:
                    symbolSize = *value;
                    break;
                case kTagVersions:
                    versions_ = *value;
                    break;
                case kTagVersionDefinitions:
                    definitions_ = *value;
                    break;
                case kTagVersionNeeds:
                    needs_ = *value;
                    break;
                default:
                    break;
            }
        }
        // Asks whether the entries were there, not whether their values are nonzero.
        if (!symbols || !strings || !stringsSize) {
            return "the dynamic segment names no symbol table, string table or string table size";
        }
        // The entry may be absent, but a size that is given must match, since the lookup steps
        // through the symbols with a fixed size per class.
        if (symbolSize && *symbolSize != layout_.symbolSize) {
            return "the dynamic symbols have an unknown size";
        }
        if (!gnuHash && !hash) {
            return "no symbol hash table: the loader can find no symbol by name";
        }
        tables_.wide = layout_.word == 8;
        tables_.symbols = *symbols;
        tables_.strings = *strings;
        tables_.stringsSize = *stringsSize;
        tables_.gnuHash = static_cast<bool>(gnuHash);  // preferred, as the loader does
        tables_.hash = gnuHash ? *gnuHash : *hash;
        return {};
    }

    // The loader reads each symbol's version only when the needed or the
    // defined versions give an index above 0; otherwise the version table
    // is ignored, whatever it holds.
    std::string readVersions(const MappedImage &memory) {
        // The steps are counted over all the lists together. Entries may overlap and several
        // needed files may share one list, so a limit per list would not bound the total work.
        std::uint64_t highest = 0, steps = 0;
        // No list the loader could follow has more entries than the file.
        const std::uint64_t most = file_.size() / kNeededSize + 1;
        // These two dereference untested: call them only for fields of an entry that memory.has
        // has accepted.
        const auto u16 = [&memory](std::uint64_t at) { return *memory.unsignedAt(at, 2); };
        const auto u32 = [&memory](std::uint64_t at) { return *memory.unsignedAt(at, 4); };
        // An entry beyond the address space lies in no region.
        const auto advance = [](std::uint64_t at, std::uint64_t by) {
            return at <= ~std::uint64_t{0} - by ? at + by : ~std::uint64_t{0};
        };
        // Without the tag the loop does not run; with it, only a break or return leaves it.
        // `first` is 1 in the first pass alone, so just the first entry's layout number is
        // compared.
        for (std::uint64_t need = needs_ ? *needs_ : 0, first = 1; needs_; first = 0) {
            if (++steps > most || !memory.has(need, kNeedSize)) {
                return "the needed versions run outside the loaded part of the file";
            }
            if (first == 1 && u16(need) != kNeedVersion) {
                return "the needed versions have a layout the loader does not take";
            }
            // Offsets count from the entry that holds them: a file entry at 0x1000 with 16 here
            // has its first version at 0x1010. A next offset of 0 ends a list, after that entry
            // has been read.
            for (std::uint64_t needed = advance(need, u32(need + kNeedAuxiliaryAt));;) {
                if (++steps > most || !memory.has(needed, kNeededSize)) {
                    return "the needed versions run outside the loaded part of the file";
                }
                highest = std::max(highest, u16(needed + kNeededIndexAt) & kVersionIndex);
                if (u32(needed + kNeededNextAt) == 0) {
                    break;
                }
                needed = advance(needed, u32(needed + kNeededNextAt));
            }
            if (u32(need + kNeedNextAt) == 0) {
                break;
            }
            need = advance(need, u32(need + kNeedNextAt));
        }
        // Only each definition's own index matters here, so the lists of names hanging from the
        // definitions are not followed.
        for (std::uint64_t definition = definitions_ ? *definitions_ : 0; definitions_;) {
            if (++steps > most || !memory.has(definition, kDefinitionSize)) {
                return "the defined versions run outside the loaded part of the file";
            }
            highest = std::max(highest, u16(definition + kDefinitionIndexAt) & kVersionIndex);
            if (u32(definition + kDefinitionNextAt) == 0) {
                break;
            }
            definition = advance(definition, u32(definition + kDefinitionNextAt));
        }
        // tables_.versions stays unset, and the lookup then treats each symbol as unversioned.
        if (highest == 0) {
            return {};
        }
        if (!versions_) {
            return "versions are defined or needed but no symbol has one: the loader cannot use the library";
        }
        tables_.versions = *versions_;
        return {};
    }

    const ByteView &file_;
    const Layout &layout_;
    LibraryExports &out_;
    std::vector<MappedRegion> regions_;
    // Meaningful only after readSegments has succeeded, which requires a dynamic segment.
    std::uint64_t dynamicAddress_ = 0;
    // Set by readDynamic and used by readVersions, unlike the other tags, which are local to
    // readDynamic.
    Tag versions_, definitions_, needs_;
    ElfSymbolTables tables_;
};

}  // namespace

LibraryExports readElfExports(const std::vector<unsigned char> &image) {
    const ByteView file(image);
    LibraryExports exports;
    // Drops any exports already listed but keeps the format and machine if they were set, so a
    // failed result can still tell what kind of file it was.
    const auto fail = [&exports](std::string why) {
        exports.exports.clear();
        exports.problem = ReadProblem::BadFile;
        exports.error = std::move(why);
        return exports;
    };
    if (image.size() <= kDataIndex) {
        return fail("truncated ELF header");
    }
    // Checked before any wider field is read, because ByteView puts bytes together in
    // little-endian order only.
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
    // Also guarantees the two machine bytes, which end at offset 20, so the read below can be
    // dereferenced untested.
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
