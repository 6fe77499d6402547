// The export reader: on small images built here, whole, truncated, damaged
// and amplifying, in both classes; on the built libraries with their section
// headers removed or lying and a name full of control bytes; and on system
// libraries against the loader's own answer (dlsym). The test process's
// memory is bounded, so a reader that amplifies fails instead of exhausting
// the machine.

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "text/escape.h"

namespace dorvelnix::conformance {
namespace {

// Address space for the whole test process: the reader needs a few MiB.
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;
const bool kMemoryBounded = [] {
    const rlimit limit{kMemoryLimit, kMemoryLimit};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}();

constexpr unsigned kLocal = 0, kGlobal = 1, kWeak = 2;
constexpr unsigned kNoType = 0, kObject = 1, kFunction = 2, kSection = 3;
constexpr std::uint16_t kUndefined = 0, kText = 7;

struct Symbol {
    std::string name;
    unsigned binding = kGlobal;
    unsigned type = kFunction;
    std::uint16_t section = kText;
    std::uint64_t value = 0x10;  // inside the one loadable segment
};

const std::vector<Symbol> kSymbols = {
    {"addDevice"},
    {"localHelper", kLocal},
    {"malloc", kGlobal, kFunction, kUndefined, 0},
    {"weakOne", kWeak},
    {"aSection", kGlobal, kSection},
    {"noValue", kGlobal, kNoType, kText, 0},
    {"table", kGlobal, kObject},
};

// A minimal ELF image as the loader reads it: program headers with one
// executable loadable segment over the whole file and a dynamic segment
// naming a SysV hash table, the strings and the symbols. No section headers.
class ElfImage {
public:
    ElfImage(bool wide, const std::vector<Symbol> &symbols, std::size_t repeat = 1) : wide_(wide) {
        const std::size_t headerSize = wide ? 64 : 52, segmentSize = wide ? 56 : 32;
        const std::size_t symbolSize = wide ? 24 : 16, dynamicSize = wide ? 16 : 8;
        const std::size_t count = 1 + symbols.size() * repeat;
        std::string strings(1, '\0');
        std::vector<std::uint32_t> nameAt;
        for (const Symbol &symbol : symbols) {
            nameAt.push_back(static_cast<std::uint32_t>(strings.size()));
            strings += symbol.name + '\0';
        }
        const std::size_t segmentsAt = headerSize, dynamicAt = segmentsAt + 2 * segmentSize;
        const std::size_t hashAt = dynamicAt + 7 * dynamicSize, stringsAt = hashAt + 12 + 4 * count;
        const std::size_t symbolsAt = (stringsAt + strings.size() + 7) / 8 * 8;
        bytes.assign(symbolsAt + count * symbolSize, 0);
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
        put(wide ? 0x38 : 0x2c, 2, 2);
        segment(segmentsAt, 1, 5, 0, bytes.size());  // PT_LOAD, read and execute
        segment(segmentsAt + segmentSize, 2, 4, dynamicAt, 7 * dynamicSize);
        const std::uint64_t tags[][2] = {{4, hashAt},    {5, stringsAt},   {10, strings.size()},
                                         {6, symbolsAt}, {11, symbolSize}, {0, 0}};
        for (std::size_t i = 0; i < std::size(tags); ++i) {
            put(dynamicAt + i * dynamicSize, tags[i][0], word());
            put(dynamicAt + i * dynamicSize + word(), tags[i][1], word());
        }
        dynamicAt_ = dynamicAt;
        hashAt_ = hashAt;
        stringsSize_ = strings.size();
        put(hashAt, 1, 4);
        put(hashAt + 4, count, 4);
        std::copy(strings.begin(), strings.end(), bytes.begin() + static_cast<long>(stringsAt));
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const Symbol &symbol = symbols[i % symbols.size()];
            const std::size_t at = symbolsAt + (i + 1) * symbolSize;
            put(at, nameAt[i % symbols.size()], 4);
            put(at + (wide ? 4 : 12), symbol.binding << 4 | symbol.type, 1);
            put(at + (wide ? 6 : 14), symbol.section, 2);
            put(at + (wide ? 8 : 4), symbol.value, word());
        }
    }

    void put(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    std::size_t word() const { return wide_ ? 8 : 4; }
    // The value of the dynamic entry at `index` (0 hash, 1 strings, 2 their size, 3 symbols).
    void setTag(std::size_t index, std::uint64_t value) {
        put(dynamicAt_ + index * 2 * word() + word(), value, word());
    }

    void setSymbolCount(std::uint32_t count) { put(hashAt_ + 4, count, 4); }
    std::size_t stringsSize() const { return stringsSize_; }

    std::vector<unsigned char> bytes;

private:
    void segment(std::size_t at, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                 std::uint64_t size) {
        put(at, type, 4);
        put(at + (wide_ ? 4 : 24), flags, 4);
        put(at + (wide_ ? 8 : 4), offset, word());
        put(at + (wide_ ? 16 : 8), offset, word());  // address
        put(at + (wide_ ? 32 : 16), size, word());   // in the file
        put(at + (wide_ ? 40 : 20), size, word());   // in memory
    }

    bool wide_;
    std::size_t dynamicAt_ = 0, hashAt_ = 0, stringsSize_ = 0;
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ElfClassTest : public testing::TestWithParam<bool> {};

TEST_P(ElfClassTest, ListsWhatALookupByNameFinds) {
    const LibraryExports read = readLibraryExports(ElfImage(GetParam(), kSymbols).bytes);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.format, GetParam() ? "ELF64" : "ELF32");
    EXPECT_EQ(read.names(), (std::vector<std::string>{"addDevice", "weakOne", "table"}));
    ASSERT_EQ(read.exports.size(), 3u);
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
    EXPECT_FALSE(read.exports[2].function);  // a data object
}

TEST_P(ElfClassTest, EveryTruncationIsAnErrorNotACrash) {
    const std::vector<unsigned char> whole = ElfImage(GetParam(), kSymbols).bytes;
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
    const Damage damages[] = {
        {"string table too short for the names", [](ElfImage &image) { image.setTag(2, 3); }},
        {"strings beyond the file", [](ElfImage &image) { image.setTag(1, 1u << 30); }},
        {"symbols beyond the file", [](ElfImage &image) { image.setTag(3, 0xfffffff0u); }},
        {"hash table beyond the file", [](ElfImage &image) { image.setTag(0, 1u << 30); }},
        {"a symbol count larger than the file", [](ElfImage &image) { image.setSymbolCount(0x7fffffff); }},
        {"a name without its zero", [](ElfImage &image) { image.setTag(2, image.stringsSize() - 1); }},
        {"big-endian", [](ElfImage &image) { image.bytes[5] = 2; }},
        {"unknown class", [](ElfImage &image) { image.bytes[4] = 3; }},
        {"not ELF", [](ElfImage &image) { image.bytes[1] = 'X'; }},
    };
    for (const Damage &damage : damages) {
        ElfImage image(GetParam(), kSymbols);
        damage.apply(image);
        const LibraryExports read = readLibraryExports(image.bytes);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << damage.what;
        EXPECT_TRUE(read.exports.empty()) << damage.what;
    }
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
}

INSTANTIATE_TEST_SUITE_P(Classes, ElfClassTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "Elf64" : "Elf32";
                         });

// A minimal DLL: one code section and one data section that holds the
// export directory with three named exports: code, data and a forwarder.
class PeImage {
public:
    static constexpr std::size_t kCodeAt = 0x200, kDataAt = 0x400, kEnd = 0x600;
    static constexpr std::uint32_t kCodeAddress = 0x1000, kDataAddress = 0x2000;

    explicit PeImage(bool wide) : bytes(kEnd, 0) {
        bytes[0] = 'M', bytes[1] = 'Z';
        put(0x3c, 0x40, 4);
        put(0x40, 0x00004550, 4);
        const std::size_t header = 0x44, optional = header + 20;
        const std::size_t optionalSize = wide ? 240 : 224, directories = wide ? 108 : 92;
        put(header, wide ? 0x8664 : 0x14c, 2);
        put(header + 2, 2, 2);
        put(header + 16, optionalSize, 2);
        put(optional, wide ? 0x20b : 0x10b, 2);
        put(optional + directories, 16, 4);
        put(optional + directories + 4, kDataAddress, 4);  // the export directory
        put(optional + directories + 8, 0x100, 4);
        const std::size_t sections = optional + optionalSize;
        section(sections, kCodeAddress, kCodeAt, 0x60000020);
        section(sections + 40, kDataAddress, kDataAt, 0xc0000040);
        // The directory, then the addresses, the names and their ordinals.
        const std::size_t directory = kDataAt;
        put(directory + 20, 3, 4);
        put(directory + 24, 3, 4);
        put(directory + 28, kDataAddress + 0x40, 4);
        put(directory + 32, kDataAddress + 0x50, 4);
        put(directory + 36, kDataAddress + 0x60, 4);
        const std::uint32_t addresses[] = {kCodeAddress + 0x10, kDataAddress + 0x180, kDataAddress + 0xa0};
        const char *names[] = {"addDevice", "table", "forwarded"};
        std::size_t text = 0x70;
        for (std::size_t i = 0; i < 3; ++i) {
            put(kDataAt + 0x40 + 4 * i, addresses[i], 4);
            put(kDataAt + 0x50 + 4 * i, kDataAddress + text, 4);
            put(kDataAt + 0x60 + 2 * i, i, 2);
            std::memcpy(bytes.data() + kDataAt + text, names[i], std::strlen(names[i]) + 1);
            text += 0x10;
        }
        std::memcpy(bytes.data() + kDataAt + 0xa0, "OTHER.fn", 9);  // the forwarder's target
    }

    void put(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }

    std::vector<unsigned char> bytes;

private:
    void section(std::size_t at, std::uint32_t address, std::uint32_t rawAt, std::uint32_t flags) {
        put(at + 8, 0x200, 4);
        put(at + 12, address, 4);
        put(at + 16, 0x200, 4);
        put(at + 20, rawAt, 4);
        put(at + 36, flags, 4);
    }
};

class PeClassTest : public testing::TestWithParam<bool> {};

TEST_P(PeClassTest, NamedExportsWithCodeTold) {
    const LibraryExports read = readLibraryExports(PeImage(GetParam()).bytes);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.format, GetParam() ? "PE32+" : "PE32");
    EXPECT_EQ(machineName(read.format, read.machine), GetParam() ? "x86-64" : "i386");
    ASSERT_EQ(read.names(), (std::vector<std::string>{"addDevice", "table", "forwarded"}));
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
    EXPECT_FALSE(read.exports[1].function);  // data
    EXPECT_FALSE(read.exports[2].function);  // forwarded to another DLL
}

TEST_P(PeClassTest, TruncatedOrDamagedIsAnErrorNotACrash) {
    const std::vector<unsigned char> whole = PeImage(GetParam()).bytes;
    for (std::size_t size = 0; size < PeImage::kEnd; size += 7) {
        const LibraryExports read = readLibraryExports(
            std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(size)));
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << "cut at " << size;
    }
    struct Damage {
        const char *what;
        std::size_t at, width;
        std::uint64_t value;
    };
    const Damage damages[] = {
        {"no PE header", 0x3c, 4, 0xfffffff0u},
        {"names beyond every section", PeImage::kDataAt + 32, 4, 0x7ffffff0u},
        {"a name count as large as it gets", PeImage::kDataAt + 24, 4, 0xffffffffu},
        {"an ordinal past the addresses", PeImage::kDataAt + 0x60, 2, 7},
        {"a name at the end of its section", PeImage::kDataAt + 0x50, 4, PeImage::kDataAddress + 0x200},
    };
    for (const Damage &damage : damages) {
        PeImage image(GetParam());
        image.put(damage.at, damage.value, damage.width);
        const LibraryExports read = readLibraryExports(image.bytes);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << damage.what;
        EXPECT_TRUE(read.exports.empty()) << damage.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, PeClassTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "Pe32Plus" : "Pe32";
                         });

// Offsets of the section header fields in the file header of this build's class.
struct SectionHeaderFields {
    std::size_t tableAt, tableWidth, entrySizeAt, countAt;
};
constexpr SectionHeaderFields kSectionFields =
    sizeof(void *) == 8 ? SectionHeaderFields{0x28, 8, 0x3a, 0x3c} : SectionHeaderFields{0x20, 4, 0x2e, 0x30};

void putBytes(std::vector<unsigned char> &image, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width && at + i < image.size(); ++i) {
        image[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

TEST(LibraryExportsTest, TheRealPluginExportsOnlyAddDeviceAFunction) {
    const LibraryExports read = readLibraryExportsFromFile(DORVELNIX_PLUGIN_PATH);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.names(), std::vector<std::string>{"addDevice"});
    EXPECT_TRUE(read.exports[0].function && read.exports[0].executable);
}

TEST(LibraryExportsTest, SectionHeadersRemovedOrLyingChangeNothing) {
    const std::vector<unsigned char> whole = fileBytes(DORVELNIX_BROKEN_SECOND_EXPORT);
    const std::vector<std::string> expected = {"addDevice", "dorvelnixVersion"};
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
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | whole[at + i];
        }
        return static_cast<std::size_t>(value);
    };
    const std::size_t table = valueAt(kSectionFields.tableAt, kSectionFields.tableWidth);
    const std::size_t entrySize = valueAt(kSectionFields.entrySizeAt, 2);
    const std::size_t count = valueAt(kSectionFields.countAt, 2);
    ASSERT_LE(table + entrySize * count, lying.size());
    for (std::size_t i = 0; i < count; ++i) {
        putBytes(lying, table + i * entrySize + 4, 11, 4);  // SHT_DYNSYM
    }
    for (const auto &image : {removed, lying}) {
        const LibraryExports read = readLibraryExports(image);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(sorted(read.names()), expected);
    }
    // Without the section header table at the end of the file.
    const std::vector<unsigned char> cut(removed.begin(), removed.begin() + static_cast<long>(table));
    EXPECT_EQ(sorted(readLibraryExports(cut).names()), expected);
}

TEST(LibraryExportsTest, TruncatedLibrariesAreErrorsOrTheWholeAnswer) {
    const std::vector<unsigned char> whole = fileBytes(DORVELNIX_PLUGIN_PATH);
    const std::vector<std::string> expected = readLibraryExports(whole).names();
    constexpr std::size_t kCuts = 64;
    for (std::size_t i = 0; i < kCuts; ++i) {
        const std::size_t size = whole.size() * i / kCuts;
        const LibraryExports read = readLibraryExports(
            std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(size)));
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
    std::vector<unsigned char> image = fileBytes(DORVELNIX_BROKEN_SECOND_EXPORT);
    const std::string original = "dorvelnixVersion";
    const std::string hostile = "\x1b[1A\r\x1b[2KPASS\a";
    ASSERT_LE(hostile.size(), original.size());
    const auto at = std::search(image.begin(), image.end(), original.begin(), original.end());
    ASSERT_NE(at, image.end());
    std::fill(at, at + static_cast<long>(original.size()), '\0');
    std::copy(hostile.begin(), hostile.end(), at);
    const std::vector<std::string> names = readLibraryExports(image).names();
    ASSERT_NE(std::find(names.begin(), names.end(), hostile), names.end());
    EXPECT_EQ(escaped(hostile), "\\x1b[1A\\x0d\\x1b[2KPASS\\x07");
    EXPECT_EQ(escaped("a\\b"), "a\\\\b");
    // A person's own path keeps its backslashes and characters; only what
    // could steer a terminal is escaped (C0, DEL, C1 and bytes of no UTF-8).
    EXPECT_EQ(escapedControls("C:\\D\xc3\xb6rvel \xe2\x82\xac\\x.dll"),
              "C:\\D\xc3\xb6rvel \xe2\x82\xac\\x.dll");
    EXPECT_EQ(escapedControls("a\x1b[2Kb\x7f\xc2\x9b\xff\xc3"), "a\\x1b[2Kb\\x7f\\xc2\\x9b\\xff\\xc3");
}

TEST(LibraryExportsTest, FilesThatAreNoLibrary) {
    EXPECT_EQ(readLibraryExportsFromFile("/nonexistent/libnothing.so").problem, ReadProblem::ToolFailed);
    EXPECT_EQ(readLibraryExports({'M', 'Z'}).problem, ReadProblem::BadFile);
    EXPECT_EQ(readLibraryExports({'#', '!'}).problem, ReadProblem::BadFile);
}

// What the reader lists of a system library is what the loader finds by
// name in it: dlsym finds each listed name, from that library.
TEST(LibraryExportsTest, SystemLibrariesAgreeWithTheLoader) {
    int compared = 0;
    for (const char *soname : {"libdl.so.2", "libpthread.so.0", "librt.so.1", "libutil.so.1", "libm.so.6",
                               "libgcc_s.so.1", "libz.so.1"}) {
        void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            continue;
        }
        link_map *map = nullptr;
        ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
        const std::string path = map->l_name;
        const LibraryExports read = readLibraryExportsFromFile(path);
        EXPECT_EQ(read.error, "") << path;
        for (const Export &each : read.exports) {
            dlerror();
            void *address = dlsym(handle, each.name.c_str());
            EXPECT_EQ(dlerror(), nullptr) << path << ": " << each.name;
            Dl_info info{};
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
