// The ELF export reader on real libraries and on small images built here,
// whole, truncated and damaged, in both classes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_exports.h"

namespace dorvelnix::conformance {
namespace {

constexpr unsigned kGlobal = 1, kLocal = 0, kWeak = 2;
constexpr unsigned kDefault = 0, kHidden = 2;
constexpr std::uint16_t kUndefined = 0, kText = 1;

struct Symbol {
    std::string name;
    unsigned binding;
    unsigned visibility;
    std::uint16_t section;
};

const std::vector<Symbol> kSymbols = {
    {"addDevice", kGlobal, kDefault, kText},   {"localHelper", kLocal, kDefault, kText},
    {"malloc", kGlobal, kDefault, kUndefined}, {"hiddenOne", kGlobal, kHidden, kText},
    {"weakOne", kWeak, kDefault, kText},
};

// A minimal ELF image: a null section, .dynstr and .dynsym.
class ElfImage {
public:
    static constexpr std::size_t kStringsAt = 0x100, kSymbolsAt = 0x200, kSectionsAt = 0x400;

    explicit ElfImage(bool wide, const std::vector<Symbol> &symbols = kSymbols) : wide_(wide) {
        const std::size_t sectionSize = wide ? 64 : 40;
        bytes.assign(kSectionsAt + 3 * sectionSize, 0);
        bytes[0] = 0x7f, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F';
        bytes[4] = wide ? 2 : 1;
        bytes[5] = 1;  // little-endian
        put(wide ? 0x28 : 0x20, kSectionsAt, word());
        put(wide ? 0x3a : 0x2e, sectionSize, 2);
        put(wide ? 0x3c : 0x30, 3, 2);

        std::string strings(1, '\0');
        const std::size_t symbolSize = wide ? 24 : 16;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const std::size_t at = kSymbolsAt + (i + 1) * symbolSize;
            put(at, strings.size(), 4);
            strings += symbols[i].name + '\0';
            const std::uint64_t info = symbols[i].binding << 4 | 2u;  // a function
            put(at + (wide ? 4 : 12), info, 1);
            put(at + (wide ? 5 : 13), symbols[i].visibility, 1);
            put(at + (wide ? 6 : 14), symbols[i].section, 2);
        }
        std::copy(strings.begin(), strings.end(), bytes.begin() + kStringsAt);
        section(1, 3, kStringsAt, strings.size(), 0);
        section(2, 11, kSymbolsAt, (symbols.size() + 1) * symbolSize, 1);
    }

    void put(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    std::size_t word() const { return wide_ ? 8 : 4; }
    std::size_t sectionAt(std::size_t index) const { return kSectionsAt + index * (wide_ ? 64 : 40); }
    std::size_t linkOffset() const { return wide_ ? 40 : 24; }
    std::size_t sizeOffset() const { return wide_ ? 32 : 20; }

    std::vector<unsigned char> bytes;

private:
    void section(std::size_t index, std::uint32_t type, std::size_t offset, std::size_t size,
                 std::uint32_t link) {
        const std::size_t at = sectionAt(index);
        put(at + 4, type, 4);
        put(at + (wide_ ? 24 : 16), offset, word());
        put(at + sizeOffset(), size, word());
        put(at + linkOffset(), link, 4);
    }

    bool wide_;
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class ElfClassTest : public testing::TestWithParam<bool> {};

TEST_P(ElfClassTest, ListsDefinedGlobalAndWeakSymbolsOnly) {
    const ElfExports exports = readElfExports(ElfImage(GetParam()).bytes);
    EXPECT_EQ(exports.error, "");
    EXPECT_EQ(exports.names, (std::vector<std::string>{"addDevice", "weakOne"}));
}

TEST_P(ElfClassTest, EveryTruncationIsAnErrorNotACrash) {
    const std::vector<unsigned char> whole = ElfImage(GetParam()).bytes;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(size));
        EXPECT_NE(readElfExports(cut).error, "") << "cut at " << size;
    }
}

TEST_P(ElfClassTest, DamagedTablesAreErrors) {
    struct Damage {
        const char *what;
        void (*apply)(ElfImage &image);
    };
    const Damage damages[] = {
        {"name outside the string table",
         [](ElfImage &image) { image.put(ElfImage::kSymbolsAt + (image.word() == 8 ? 24 : 16), 0xffff, 4); }},
        {"string table without its last zero",
         [](ElfImage &image) { image.put(image.sectionAt(1) + image.sizeOffset(), 4, image.word()); }},
        {"link to no section",
         [](ElfImage &image) { image.put(image.sectionAt(2) + image.linkOffset(), 9, 4); }},
        {"symbol table beyond the file",
         [](ElfImage &image) { image.put(image.sectionAt(2) + image.sizeOffset(), 1u << 30, image.word()); }},
        {"no dynamic symbol table", [](ElfImage &image) { image.put(image.sectionAt(2) + 4, 2, 4); }},
        {"big-endian", [](ElfImage &image) { image.bytes[5] = 2; }},
        {"unknown class", [](ElfImage &image) { image.bytes[4] = 3; }},
        {"not ELF", [](ElfImage &image) { image.bytes[1] = 'X'; }},
    };
    for (const Damage &damage : damages) {
        ElfImage image(GetParam());
        damage.apply(image);
        EXPECT_NE(readElfExports(image.bytes).error, "") << damage.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ElfClassTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &param) {
                             return param.param ? "Elf64" : "Elf32";
                         });

TEST(ElfExportsTest, TheRealPluginExportsOnlyAddDevice) {
    const ElfExports exports = readElfExportsFromFile(DORVELNIX_PLUGIN_PATH);
    EXPECT_EQ(exports.error, "");
    EXPECT_EQ(exports.names, std::vector<std::string>{"addDevice"});
}

TEST(ElfExportsTest, SeesASecondExport) {
    const ElfExports exports = readElfExportsFromFile(DORVELNIX_BROKEN_SECOND_EXPORT);
    EXPECT_EQ(exports.error, "");
    EXPECT_EQ(sorted(exports.names), (std::vector<std::string>{"addDevice", "dorvelnixVersion"}));
}

TEST(ElfExportsTest, AMissingFileIsAnError) {
    EXPECT_NE(readElfExportsFromFile("/nonexistent/libnothing.so").error, "");
}

}  // namespace
}  // namespace dorvelnix::conformance
