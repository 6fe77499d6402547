// The export reader: on small images built here, whole, truncated, damaged
// and amplifying, in both classes; on the built libraries with their section
// headers removed or lying and a name full of control bytes; and on system
// libraries against the loader's own answer (dlsym). The test process's
// memory is bounded, so a reader that amplifies fails instead of exhausting
// the machine.

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conformance/exports/exports.h"
#include "conformance/text/escape.h"
#include "images/elf_edit.h"
#include "images/elf_image.h"
#include "images/pe_image.h"

namespace dorvelnix::conformance {
namespace {

using images::ElfEdit;
using images::ElfImage;
using images::ExportKind;
using images::ImageExport;
using images::ImageSymbol;
using images::kFunction;
using images::kGlobal;
using images::kLocal;
using images::kNoType;
using images::kObject;
using images::kSection;
using images::kText;
using images::kUndefined;
using images::kWeak;
using images::PeImage;

// Address space for the whole test process: the reader needs a few MiB.
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;
// Runs while the program's globals are set up, before main starts the tests, so the limit of 1 GiB
// already holds for the first of them. Setting the hard limit too keeps an unprivileged process
// from raising it again. A failed setrlimit leaves this false, and the tests with huge images
// assert it before they build anything.
const bool kMemoryBounded = [] {
    const rlimit limit{kMemoryLimit, kMemoryLimit};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}();

// After the name come binding, type, section and value. Only addDevice, weakOne and table can be
// found by name: the others are local, undefined, of section type, or valued 0 without being
// absolute. The tests index the result by this order, so a new symbol that can be found shifts
// exports[2].
const std::vector<ImageSymbol> kSymbols = {
    {"addDevice"},
    {"localHelper", kLocal},
    {"malloc", kGlobal, kFunction, kUndefined, 0},
    {"weakOne", kWeak},
    {"aSection", kGlobal, kSection},
    {"noValue", kGlobal, kNoType, kText, 0},
    {"table", kGlobal, kObject},
};

// For built libraries, whose symbol order is the linker's choice. It takes a copy, so the caller's
// list stays as read.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Stream buffer iterators take the raw bytes, whitespace included. A file that cannot be opened
// gives an empty vector, not an exception.
std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The parameter picks the class of the image: false builds ELF32, true ELF64.
class ElfClassTest : public testing::TestWithParam<bool> {};

TEST_P(ElfClassTest, ListsWhatALookupByNameFinds) {
    ElfImage image(GetParam(), kSymbols);
    const std::vector<std::string> expected = {"addDevice", "weakOne", "table"};
    const LibraryExports read = readLibraryExports(image.bytes);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.format, GetParam() ? "ELF64" : "ELF32");
    EXPECT_EQ(read.names(), expected);
    ASSERT_EQ(read.exports.size(), 3u);
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
    EXPECT_FALSE(read.exports[2].function);  // a data object
    // The loader never reads the SysV table's count of chain entries.
    for (const std::uint32_t count : {1u, 0x7fffffffu}) {
        // A truthful count covers the whole symbol table. With 1, a reader that trusted it would
        // stop at the reserved symbol 0 and list nothing; with 0x7fffffff it would run far past
        // the file.
        image.setChainCount(count);
        EXPECT_EQ(readLibraryExports(image.bytes).names(), expected) << count;
    }
}

TEST_P(ElfClassTest, EveryTruncationIsAnErrorNotACrash) {
    const std::vector<unsigned char> whole = ElfImage(GetParam(), kSymbols).bytes;
    // Every length short of the whole must fail, the one missing a single byte included. This
    // holds only while the reader needs the image's last byte: padding at the end that nothing
    // refers to would make the longest cuts readable and fail the test.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(size));
        const LibraryExports read = readLibraryExports(cut);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << "cut at " << size;
        EXPECT_TRUE(read.exports.empty());
    }
}

TEST_P(ElfClassTest, DamagedTablesAreErrors) {
    struct Damage {
        const char *what;
        void (*apply)(ElfImage &image);
    };
    // The first argument of setTag is a position among the image's dynamic entries, not an ELF tag
    // number: as used here 0 is the hash table, 1 the strings, 2 their size and 3 the symbols. The
    // address 0xfffffff0 is also a wrap test, since adding one 16-byte ELF32 symbol to it gives
    // 0x100000000, which is 0 in 32 bits.
    const Damage damages[] = {
        {"string table too short for the names", [](ElfImage &image) { image.setTag(2, 3); }},
        {"strings beyond the file", [](ElfImage &image) { image.setTag(1, 1u << 30); }},
        {"symbols beyond the file", [](ElfImage &image) { image.setTag(3, 0xfffffff0u); }},
        {"hash table beyond the file", [](ElfImage &image) { image.setTag(0, 1u << 30); }},
        {"a name without its zero", [](ElfImage &image) { image.setTag(2, image.stringsSize() - 1); }},
        {"a chain that runs in a circle",
         [](ElfImage &image) {
             // A SysV hash table is two count words, the buckets, then one chain word for each
             // symbol. Writing a bucket's first symbol into its own chain word makes it its own
             // successor. With 2 buckets and first symbol 3, that word is at 8 + 4 * 2 + 4 * 3 =
             // 28 bytes into the table. A bucket of 0 is empty and has no chain to bend.
             const auto buckets = static_cast<std::size_t>(image.get(image.hashAt(), 4));
             for (std::size_t i = 0; i < buckets; ++i) {
                 if (const auto start = static_cast<std::size_t>(image.get(image.hashAt() + 8 + 4 * i, 4));
                     start != 0) {
                     image.put(image.hashAt() + 8 + 4 * buckets + 4 * start, start, 4);
                 }
             }
         }},
        {"big-endian", [](ElfImage &image) { image.bytes[5] = 2; }},
        {"unknown class", [](ElfImage &image) { image.bytes[4] = 3; }},
        {"not ELF", [](ElfImage &image) { image.bytes[1] = 'X'; }},
    };
    for (const Damage &damage : damages) {
        // A fresh image for each row, so that one damage cannot hide behind another.
        ElfImage image(GetParam(), kSymbols);
        damage.apply(image);
        const LibraryExports read = readLibraryExports(image.bytes);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << damage.what;
        // A refused file must yield no names at all, not those read before the damage was met.
        EXPECT_TRUE(read.exports.empty()) << damage.what;
    }
}

// The loadable segments' bounds, each on both sides: what the loader maps
// is read, what it cannot map refuses the file.
TEST_P(ElfClassTest, SegmentBoundsOnBothSides) {
    const bool wide = GetParam();
    // Offsets of p_vaddr, p_filesz and p_memsz inside one program header. They are not simply
    // doubled from ELF32 to ELF64, because the wider layout also moves the flags field ahead of
    // them.
    const std::size_t word = wide ? 8 : 4, addressAt = wide ? 16 : 8, fileSizeAt = wide ? 32 : 16,
                      memorySizeAt = wide ? 40 : 20;
    const std::uint64_t top = wide ? ~std::uint64_t{0} : 0xffffffffu;  // the last address
    struct Bound {
        const char *what;
        std::uint64_t address, fileSize, memorySize;  // of the second loadable segment
        bool read;
    };
    // In ELF32, top - 0xfff is 0xfffff000, and 0x1000 bytes from there end exactly at 0xffffffff.
    // The sum of address and size is then 0x100000000, which wraps to 0, and must still be
    // accepted; one byte more must not. These rows have no bytes in the file, so only the address
    // arithmetic can refuse them.
    const Bound bounds[] = {
        {"as much in memory as in the file", 0x100000, 16, 16, true},
        {"more in the file than in memory", 0x100000, 16, 15, false},
        {"ending at the last address", top - 0xfff, 0, 0x1000, true},
        {"one byte past the last address", top - 0xfff, 0, 0x1001, false},
        {"right after the first segment", 0, 16, 16, false},  // moved over the first below
    };
    for (const Bound &bound : bounds) {
        // The last argument adds one loadable segment, which takes index 1 in the program headers.
        // Without it that index is the dynamic segment, as the next test uses it.
        ElfImage image(wide, kSymbols, 1, 1);
        const std::size_t second = image.segmentAt(1);
        // The memory size alone serves as the end, which is right only while the first segment
        // starts at address 0.
        const std::uint64_t firstEnd = image.get(image.segmentAt(0) + memorySizeAt, word);
        // The row is recognised by its text, so both strings must change together; otherwise it
        // would run as an ordinary row at address 0. It tries two addresses: the first segment's
        // end, which must be read, and one byte lower, which overlaps that segment and must be
        // refused. The row's own address and answer are not used.
        const bool adjacent = std::string(bound.what) == "right after the first segment";
        for (const std::uint64_t address : adjacent ? std::vector<std::uint64_t>{firstEnd, firstEnd - 1}
                                                    : std::vector<std::uint64_t>{bound.address}) {
            // All three fields are rewritten on each pass, so the second address of the adjacent
            // row starts from the same state as the first.
            image.put(second + addressAt, address, word);
            image.put(second + fileSizeAt, bound.fileSize, word);
            image.put(second + memorySizeAt, bound.memorySize, word);
            const bool read = adjacent ? address == firstEnd : bound.read;
            const LibraryExports got = readLibraryExports(image.bytes);
            EXPECT_EQ(got.problem == ReadProblem::None, read)
                << bound.what << " at " << address << ": " << got.error;
        }
    }
}

// The loader reads the dynamic entries up to the null one, past the size
// the program header gives, and no further than the memory it mapped.
TEST_P(ElfClassTest, DynamicEntriesAreReadUpToTheNullOne) {
    const bool wide = GetParam();
    const std::size_t word = wide ? 8 : 4, fileSizeAt = wide ? 32 : 16, memorySizeAt = wide ? 40 : 20;
    ElfImage image(wide, kSymbols);
    const std::size_t dynamic = image.segmentAt(1);
    // A dynamic entry is a tag and a value, one word each: 16 bytes in ELF64, 8 in ELF32. A reader
    // that stopped at this size would see the first entry and miss those for the strings and
    // symbols.
    image.put(dynamic + fileSizeAt, 2 * word, word);
    image.put(dynamic + memorySizeAt, 2 * word, word);  // one entry of seven
    EXPECT_EQ(readLibraryExports(image.bytes).names(),
              (std::vector<std::string>{"addDevice", "weakOne", "table"}));
}

// A 2 MiB file whose 100000 symbols all name the same 1 MiB string would be
// 100 GB of names copied out: refused after a few MiB, within the limit.
TEST_P(ElfClassTest, AnAmplifyingSymbolTableIsRefused) {
    ASSERT_TRUE(kMemoryBounded);
    const std::string longName(1 << 20, 'x');
    const ElfImage image(GetParam(), {{longName}}, 100'000);
    const LibraryExports read = readLibraryExports(image.bytes);
    EXPECT_EQ(read.problem, ReadProblem::BadFile);
    EXPECT_NE(read.error.find("more exported names"), std::string::npos) << read.error;
    EXPECT_TRUE(read.exports.empty());
    // Names of exactly the most bytes taken are read.
    const ElfImage atTheBound(GetParam(), {{longName}}, kMostNameBytes / longName.size());
    EXPECT_EQ(readLibraryExports(atTheBound.bytes).error, "");
}

// As many loadable segments as a program header table holds, every symbol
// in a segment of its own: each address is found among them (the time is a
// benchmark's business, bench/exports_bench.cpp).
TEST_P(ElfClassTest, SixtyFiveThousandSegmentsAreReadRight) {
    ASSERT_TRUE(kMemoryBounded);
    std::vector<ImageSymbol> symbols;
    for (int i = 0; i < 4096; ++i) {
        symbols.push_back({"export" + std::to_string(i)});
    }
    // With the first loadable segment and the dynamic one, 65,533 more make 65,535, the largest
    // number the 16-bit count in the file header can hold.
    const ElfImage image(GetParam(), symbols, 1, 65'533);
    const LibraryExports read = readLibraryExports(image.bytes);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.exports.size(), symbols.size());
    EXPECT_EQ(read.exports.back().name, "export4095");
    EXPECT_TRUE(std::all_of(read.exports.begin(), read.exports.end(),
                            [](const Export &each) { return each.function && each.executable; }));
}

INSTANTIATE_TEST_SUITE_P(Classes, ElfClassTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "Elf64" : "Elf32";
                         });

class PeClassTest : public testing::TestWithParam<bool> {};

TEST_P(PeClassTest, NamedExportsWithCodeTold) {
    const LibraryExports read = readLibraryExports(PeImage(GetParam()).bytes);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.format, GetParam() ? "PE32+" : "PE32");
    EXPECT_EQ(machineName(read.format, read.machine), GetParam() ? "x86-64" : "i386");
    // An assertion, because the lines below index three exports. The names come in the order of
    // the image's name table, which is not alphabetical.
    ASSERT_EQ(read.names(), (std::vector<std::string>{"addDevice", "table", "forwarded"}));
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
    EXPECT_FALSE(read.exports[1].function);  // data
    EXPECT_FALSE(read.exports[2].function);  // forwarded to another DLL
}

TEST_P(PeClassTest, TruncatedOrDamagedIsAnErrorNotACrash) {
    const PeImage whole(GetParam());
    // Seven is odd, so the cuts fall at every alignment within the 2, 4 and 8-byte fields.
    for (std::size_t size = 0; size < whole.bytes.size(); size += 7) {
        const LibraryExports read = readLibraryExports(
            std::vector<unsigned char>(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(size)));
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << "cut at " << size;
    }
    struct Damage {
        const char *what;
        std::size_t at, width;
        std::uint64_t value;
    };
    // The offsets are those of the PE format: 0x3c in the file holds the position of the PE
    // header; 24 and 32 in the export directory are the count of names and the address of their
    // table; 12 and 20 in a section header are its address and its data's place in the file. They
    // are taken from the undamaged image and fit the copies below, which are built with the same
    // arguments.
    const Damage damages[] = {
        {"no PE header", 0x3c, 4, 0xfffffff0u},
        {"names beyond every section", whole.directoryAt() + 32, 4, 0x7ffffff0u},
        {"a name count as large as it gets", whole.directoryAt() + 24, 4, 0xffffffffu},
        {"an ordinal past the addresses", whole.ordinalAt(0), 2, 7},
        {"a name at the end of its section", whole.namePointerAt(0), 4,
         whole.dataAddress + PeImage::kSectionSize},
        {"a section's data beyond the file", whole.sectionAt(0) + 20, 4, whole.bytes.size()},
        {"two sections at one address", whole.sectionAt(whole.dataSection()) + 12, 4, PeImage::kCodeAddress},
    };
    for (const Damage &damage : damages) {
        PeImage image(GetParam());
        // put takes the value before the width, the reverse of the order in Damage.
        image.put(damage.at, damage.value, damage.width);
        const LibraryExports read = readLibraryExports(image.bytes);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << damage.what;
        EXPECT_TRUE(read.exports.empty()) << damage.what;
    }
}

// Each bound of the export directory, on both sides, so that moving any
// comparison by one changes an answer: the ordinal against the address
// count; a section's size in memory against its size in the file; the
// optional header's magic; and a forwarder's range inside an executable
// section.
TEST_P(PeClassTest, BoundsOnBothSides) {
    const bool wide = GetParam();
    const PeImage plain(wide);
    const std::size_t code = plain.sectionAt(0), data = plain.sectionAt(plain.dataSection());
    const std::uint32_t range = PeImage::kDirectoryRange, end = PeImage::kSectionSize;
    const std::uint32_t dataAddress = plain.dataAddress;
    struct Change {
        std::size_t at, width;
        std::uint64_t value;
    };
    struct Bound {
        const char *what;
        std::vector<Change> changes;
        bool read;
        bool function;  // of the first export, addDevice
    };
    const Bound bounds[] = {
        {"the last ordinal", {{plain.ordinalAt(0), 2, 2}}, true, false},  // addDevice names the forwarder
        {"an ordinal equal to the count", {{plain.ordinalAt(0), 2, 3}}, false, false},
        {"code at the end of the file's part of its section",
         {{plain.addressAt(0), 4, PeImage::kCodeAddress + end - 1}},
         true,
         true},
        {"code in the zeros past the file's part",
         {{code + 8, 4, 2 * end}, {plain.addressAt(0), 4, PeImage::kCodeAddress + end}},
         true,
         true},
        {"the last byte of a section larger in memory",
         {{code + 8, 4, 2 * end}, {plain.addressAt(0), 4, PeImage::kCodeAddress + 2 * end - 1}},
         true,
         true},
        {"past a section larger in memory",
         {{code + 8, 4, 2 * end}, {plain.addressAt(0), 4, PeImage::kCodeAddress + 2 * end}},
         true,
         false},
        {"past a section smaller in memory than in the file",
         {{code + 8, 4, end / 2}, {plain.addressAt(0), 4, PeImage::kCodeAddress + end / 2}},
         true,
         false},
        {"a name in the zeros past the file's part",
         {{data + 8, 4, 2 * end}, {plain.namePointerAt(1), 4, dataAddress + end}},
         true,
         true},
        {"a section's size in the file not a multiple of 256", {{code + 16, 4, end - 1}}, true, true},
        {"its own magic", {{plain.magicAt(), 2, wide ? 0x20bu : 0x10bu}}, true, true},
        {"magic below PE32's", {{plain.magicAt(), 2, 0x10a}}, false, false},
        {"magic above PE32's", {{plain.magicAt(), 2, 0x10c}}, false, false},
        {"magic below PE32+'s", {{plain.magicAt(), 2, 0x20a}}, false, false},
        {"magic above PE32+'s", {{plain.magicAt(), 2, 0x20c}}, false, false},
        // The export directory in an executable section, its range ending
        // where the code begins.
        {"a forwarder at the range's start",
         {{data + 36, 4, 0x60000020}, {plain.addressAt(0), 4, dataAddress}},
         true,
         false},
        {"a forwarder at the range's last byte",
         {{data + 36, 4, 0x60000020}, {plain.addressAt(0), 4, dataAddress + range - 1}},
         true,
         false},
        {"code right after the range",
         {{data + 36, 4, 0x60000020}, {plain.addressAt(0), 4, dataAddress + range}},
         true,
         true},
        {"code right before the range",
         {{data + 36, 4, 0x60000020},
          {code + 8, 4, dataAddress - PeImage::kCodeAddress},
          {plain.addressAt(0), 4, dataAddress - 1}},
         true,
         true},
    };
    for (const Bound &bound : bounds) {
        PeImage image(wide);
        for (const Change &change : bound.changes) {
            image.put(change.at, change.value, change.width);
        }
        const LibraryExports read = readLibraryExports(image.bytes);
        ASSERT_EQ(read.problem == ReadProblem::None, bound.read) << bound.what << ": " << read.error;
        if (bound.read) {
            ASSERT_EQ(read.exports.size(), 3u) << bound.what;
            EXPECT_EQ(read.exports[0].function, bound.function) << bound.what;
            EXPECT_EQ(read.exports[0].executable, bound.function) << bound.what;
        }
    }
}

// As many sections as the header can count, the code exports spread over
// them: each address is found among them.
// The export directory's 40 bytes end at the last byte of their section at
// most: moved there it is read, one byte further it is refused.
TEST_P(PeClassTest, TheExportDirectoryEndsWithinItsSection) {
    constexpr std::size_t kDirectory = 40;
    for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
        PeImage image(GetParam());
        const std::size_t moved = image.dataAt + PeImage::kSectionSize - kDirectory + over;
        std::copy_n(image.bytes.begin() + static_cast<long>(image.directoryAt()), kDirectory - over,
                    image.bytes.begin() + static_cast<long>(moved));
        image.put(image.directoryRangeAt(), image.dataAddress + (moved - image.dataAt), 4);
        const LibraryExports read = readLibraryExports(image.bytes);
        if (over == 0) {
            EXPECT_EQ(read.error, "");
            EXPECT_EQ(read.exports.size(), 3u);
        } else {
            EXPECT_EQ(read.problem, ReadProblem::BadFile);
            EXPECT_EQ(read.error, "the export directory lies outside the file");
        }
    }
}

// An optional header that ends right after its count of data directories,
// which is 0, is whole: the file exports nothing.
TEST_P(PeClassTest, AnOptionalHeaderWithoutDirectoriesIsWhole) {
    PeImage image(GetParam());
    const std::size_t countAt = image.magicAt() + (GetParam() ? 108 : 92);
    const std::size_t tableBytes = 40 * (image.dataSection() + 1);
    std::copy_n(image.bytes.begin() + static_cast<long>(image.sectionAt(0)), tableBytes,
                image.bytes.begin() + static_cast<long>(countAt + 4));
    image.put(countAt, 0, 4);
    image.put(image.magicAt() - 4, countAt + 4 - image.magicAt(), 2);  // the optional header's size
    const LibraryExports read = readLibraryExports(image.bytes);
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.exports.empty());
}

// As many sections as the header can count, the code exports spread over
// them: each address is found among them.
TEST_P(PeClassTest, SixtyFiveThousandSectionsAreReadRight) {
    ASSERT_TRUE(kMemoryBounded);
    std::vector<ImageExport> exports;
    for (int i = 0; i < 4096; ++i) {
        exports.push_back({"export" + std::to_string(i), ExportKind::Code});
    }
    // With the code and data sections, 65,533 more make 65,535, the most the header's 16-bit
    // section count can hold.
    const PeImage image(GetParam(), exports, 65'533);
    const LibraryExports read = readLibraryExports(image.bytes);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.exports.size(), exports.size());
    EXPECT_TRUE(std::all_of(read.exports.begin(), read.exports.end(),
                            [](const Export &each) { return each.function && each.executable; }));
}

INSTANTIATE_TEST_SUITE_P(Classes, PeClassTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "Pe32Plus" : "Pe32";
                         });

// Offsets of the section header fields in the file header of this build's class.
struct SectionHeaderFields {
    std::size_t tableAt, tableWidth, entrySizeAt, countAt;
};
// The fields are e_shoff, e_shentsize and e_shnum. The pointer size of the test process picks the
// layout, which is right because the edited libraries are built for that same process.
constexpr SectionHeaderFields kSectionFields =
    sizeof(void *) == 8 ? SectionHeaderFields{0x28, 8, 0x3a, 0x3c} : SectionHeaderFields{0x20, 4, 0x2e, 0x30};

// Writes little-endian, low byte first: 11 in four bytes is 0b 00 00 00. It stops silently at the
// end of the image, so callers check the range themselves if a short write would matter.
void putBytes(std::vector<unsigned char> &image, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width && at + i < image.size(); ++i) {
        image[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

TEST(LibraryExportsTest, TheRealPluginExportsOnlyAddDeviceAFunction) {
    const LibraryExports read = readLibraryExportsFromFile(DORVELNIX_PLUGIN_PATH);
    EXPECT_EQ(read.error, "");
    // Comparing the whole list also catches a helper that slips into the exports beside addDevice.
    ASSERT_EQ(read.names(), std::vector<std::string>{"addDevice"});
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
}

TEST(LibraryExportsTest, SectionHeadersRemovedOrLyingChangeNothing) {
    const std::vector<unsigned char> whole = fileBytes(DORVELNIX_BROKEN_SECOND_EXPORT);
    const std::vector<std::string> expected = {"addDevice", "dorvelnixVersion"};
    // Fixes the answer for the untouched file first, so that a later difference can only come from
    // the edit.
    ASSERT_EQ(sorted(readLibraryExports(whole).names()), expected);

    std::vector<unsigned char> removed = whole;
    putBytes(removed, kSectionFields.tableAt, 0, kSectionFields.tableWidth);
    putBytes(removed, kSectionFields.entrySizeAt, 0, 2);
    putBytes(removed, kSectionFields.countAt, 0, 2);
    std::vector<unsigned char> lying = whole;
    // Every section header made to say it is the dynamic symbol table: a
    // reader of sections would take the first, which is none.
    const auto valueAt = [&whole](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        // Goes from the highest byte down, so that each step shifts the earlier ones up: the bytes
        // 40 00 give 0x00, then 0x0040, which is 64. The test decrements before the body runs,
        // which lets an unsigned index reach 0 and stop.
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | whole[at + i];
        }
        return static_cast<std::size_t>(value);
    };
    const std::size_t table = valueAt(kSectionFields.tableAt, kSectionFields.tableWidth);
    const std::size_t entrySize = valueAt(kSectionFields.entrySizeAt, 2);
    const std::size_t count = valueAt(kSectionFields.countAt, 2);
    // Needed before the loop, since putBytes would drop writes past the end without a word and
    // leave some headers truthful.
    ASSERT_LE(table + entrySize * count, lying.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The type is the second 4-byte field of a section header in both classes, hence the
        // offset 4.
        putBytes(lying, table + i * entrySize + 4, 11, 4);  // SHT_DYNSYM
    }
    for (const auto &image : {removed, lying}) {
        const LibraryExports read = readLibraryExports(image);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(sorted(read.names()), expected);
    }
    // Without the section header table at the end of the file.
    const std::vector<unsigned char> cut(removed.begin(), removed.begin() + static_cast<long>(table));
    // The cut is made from the copy whose file header no longer points to a table, so nothing in
    // it refers to the bytes that are gone.
    EXPECT_EQ(sorted(readLibraryExports(cut).names()), expected);
}

TEST(LibraryExportsTest, TruncatedLibrariesAreErrorsOrTheWholeAnswer) {
    const std::vector<unsigned char> whole = fileBytes(DORVELNIX_PLUGIN_PATH);
    const std::vector<std::string> expected = readLibraryExports(whole).names();
    constexpr std::size_t kCuts = 64;
    for (std::size_t i = 0; i < kCuts; ++i) {
        // Multiplying before dividing spreads the cuts evenly: for 100000 bytes, cut 1 is at 1562
        // and cut 63 at 98437. Cut 0 is an empty file.
        const std::size_t size = whole.size() * i / kCuts;
        const LibraryExports read = readLibraryExports(
            std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(size)));
        // A cut may lose only bytes the reader does not need, such as section headers, and then
        // the full answer is right. What must not happen is a shorter list reported without an
        // error.
        if (read.problem == ReadProblem::None) {
            EXPECT_EQ(read.names(), expected) << "cut at " << size;
        } else {
            EXPECT_TRUE(read.exports.empty()) << "cut at " << size;
        }
    }
    // Cut inside the first loadable segment, which begins the file.
    const LibraryExports early =
        readLibraryExports(std::vector<unsigned char>(whole.begin(), whole.begin() + 1024));
    EXPECT_EQ(early.problem, ReadProblem::BadFile);
}

TEST(LibraryExportsTest, ControlBytesInANameAreKeptAndShownEscaped) {
    ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
    const std::string hostile = "\x1b[1A\r\x1b[2KPASS\a";
    library.rename("dorvelnixVersion", hostile);
    // The reader hands names on byte for byte, so they can still be compared with what a lookup
    // would use; escaping is a separate step for display.
    const std::vector<std::string> names = readLibraryExports(library.bytes).names();
    EXPECT_NE(std::find(names.begin(), names.end(), hostile), names.end());
}

TEST(EscapedTest, EveryByteButPrintableAsciiIsShownByItsValue) {
    // Doubling the backslash keeps the result unambiguous: an escape byte shows as \x1b, while the
    // four typed characters show as \\x1b. The third text is given its length of 4, because its
    // leading zero byte would otherwise end it at once.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"\x1b[1A\r\x1b[2KPASS\a", "\\x1b[1A\\x0d\\x1b[2KPASS\\x07"},
        {"a\\b", "a\\\\b"},
        {std::string("\0\x1f \x7e", 4), "\\x00\\x1f ~"},
        {"\x7f", "\\x7f"},  // DEL
        {"\x80\xff", "\\x80\\xff"},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(escaped(each.text), each.shown);
    }
    // The limit counts characters of the text, not of the result, and the dots are added only when
    // something was dropped: six characters at limit 3 become abc..., while three stay whole.
    EXPECT_EQ(escaped("abcdef", 3), "abc...");
    EXPECT_EQ(escaped("abc", 3), "abc");
}

TEST(EscapedTest, APersonsOwnPathShowsAsWritten) {
    // Backslashes and characters stay; only what could steer a terminal is
    // escaped (C0, DEL, C1 and bytes of no UTF-8).
    EXPECT_EQ(escapedControls("C:\\D\xc3\xb6rvel \xe2\x82\xac\\x.dll"),
              "C:\\D\xc3\xb6rvel \xe2\x82\xac\\x.dll");
    // The bytes c2 9b are valid UTF-8, but for U+009B, a C1 control, so both are escaped. ff
    // occurs nowhere in UTF-8, and the final c3 opens a two-byte character that the text ends
    // without completing.
    EXPECT_EQ(escapedControls("a\x1b[2Kb\x7f\xc2\x9b\xff\xc3"), "a\\x1b[2Kb\\x7f\\xc2\\x9b\\xff\\xc3");
    // Text already escaped passes through unchanged, so applying both functions does not double
    // the backslashes again.
    EXPECT_EQ(escapedControls(escaped("\x1b\\")), "\\x1b\\\\");
}

// A file is read as exactly its bytes, whole or cut short (a read that
// kept the zeros past the file's end would mend a cut name), and one larger
// than any plug-in is refused by its size alone.
TEST(LibraryExportsTest, AFileIsReadAsExactlyItsBytes) {
    const std::string path = testing::TempDir() + "dorvelnix_read_" + std::to_string(getpid()) + ".so";
    const auto fromFile = [&path](const std::vector<unsigned char> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        LibraryExports read = readLibraryExportsFromFile(path);
        std::remove(path.c_str());
        return read;
    };
    const std::vector<unsigned char> whole = ElfImage(true, kSymbols).bytes;
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}}) {
        const std::vector<unsigned char> bytes(whole.begin(), whole.end() - static_cast<long>(cut));
        const LibraryExports read = fromFile(bytes), inMemory = readLibraryExports(bytes);
        EXPECT_EQ(read.problem, inMemory.problem) << "cut by " << cut;
        EXPECT_EQ(read.names(), inMemory.names()) << "cut by " << cut;
    }
    std::vector<unsigned char> padded = whole;
    padded.resize(kLargestLibraryFile);
    EXPECT_EQ(fromFile(padded).names(), readLibraryExports(whole).names());
    padded.push_back(0);
    const LibraryExports tooLarge = fromFile(padded);
    EXPECT_EQ(tooLarge.problem, ReadProblem::BadFile);
    EXPECT_EQ(tooLarge.error, "larger than any plug-in (over 64 MiB); not read");
}

TEST(LibraryExportsTest, FilesThatAreNoLibrary) {
    EXPECT_EQ(readLibraryExportsFromFile("/nonexistent/libnothing.so").problem, ReadProblem::Unreadable);
    EXPECT_EQ(readLibraryExports({'M', 'Z'}).problem, ReadProblem::BadFile);
    EXPECT_EQ(readLibraryExports({'#', '!'}).problem, ReadProblem::BadFile);
}

// What the reader lists of a system library is what the loader finds by
// name in it: dlsym finds each listed name, from that library.
TEST(LibraryExportsTest, SystemLibrariesAgreeWithTheLoader) {
    // Libraries the machine lacks are skipped, so the count makes sure at least one was compared;
    // otherwise the test could pass without checking anything.
    int compared = 0;
    for (const char *soname : {"libdl.so.2", "libpthread.so.0", "librt.so.1", "libutil.so.1", "libm.so.6",
                               "libgcc_s.so.1", "libz.so.1"}) {
        void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            continue;
        }
        link_map *map = nullptr;
        ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
        // The loader's own record of the path, so the reader opens the very file that was loaded,
        // wherever the search found it.
        const std::string path = map->l_name;
        const LibraryExports read = readLibraryExportsFromFile(path);
        EXPECT_EQ(read.error, "") << path;
        for (const Export &each : read.exports) {
            // Clears any earlier error. A null address can be a symbol's true value, so the error
            // state after dlsym, not the address, tells whether the name was found.
            dlerror();
            void *address = dlsym(handle, each.name.c_str());
            EXPECT_EQ(dlerror(), nullptr) << path << ": " << each.name;
            Dl_info info{};
            // dlsym on a handle also searches the library's dependencies, so a name the reader
            // listed wrongly could still be found in one of them. For functions, the base of the
            // object that holds the address must therefore be this library's own.
            if (address != nullptr && each.function && dladdr(address, &info) != 0) {
                EXPECT_EQ(info.dli_fbase, reinterpret_cast<void *>(map->l_addr)) << path << ": " << each.name;
            }
        }
        ++compared;
        dlclose(handle);
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace dorvelnix::conformance
