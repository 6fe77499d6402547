// The export reader against the loader itself on hostile libraries made
// from a built one with a second export: each file is loaded for real, and
// the reader must list the second export exactly when dlsym finds it in
// that library. The crafts are the ways a reader that counts symbols, or
// reads only what the program headers' sizes cover, tells the loader's
// answer wrongly; and the bounds of the GNU hash table on both sides.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conformance/exports/exports.h"
#include "images/elf_edit.h"

namespace dorvelnix::conformance {
namespace {

using images::ElfAddress;
using images::ElfDynamic;
using images::ElfEdit;
using images::ElfSegment;
using images::ElfSymbol;
using images::ElfTag;

constexpr char kSecond[] = "dorvelnixVersion";
// A tag the loader stores nowhere and the reader ignores.
constexpr ElfTag kIgnoredTag = 0x60000000;

struct Loaded {
    bool loaded = false;
    bool found = false;        // dlsym found the name in this library
    bool addressless = false;  // found, at the null address
};

// Loads `library` as a host does and looks `name` up in it.
Loaded loadAndFind(const ElfEdit &library, const std::string &name) {
    const std::string path = ::testing::TempDir() + "dorvelnix_crafted_" + std::to_string(getpid()) + ".so";
    library.write(path);
    Loaded result;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::remove(path.c_str());
    if (handle == nullptr) {
        return result;
    }
    result.loaded = true;
    link_map *map = nullptr;
    dlerror();
    void *address = dlsym(handle, name.c_str());
    result.addressless = address == nullptr && dlerror() == nullptr;
    Dl_info info{};
    result.found = result.addressless ||
                   (address != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 &&
                    dladdr(address, &info) != 0 && info.dli_fbase == reinterpret_cast<void *>(map->l_addr));
    dlclose(handle);
    return result;
}

const Export *listed(const LibraryExports &read, const std::string &name) {
    const auto found = std::find_if(read.exports.begin(), read.exports.end(),
                                    [&name](const Export &each) { return each.name == name; });
    return found == read.exports.end() ? nullptr : &*found;
}

// The dynamic entry with `tag` made another.
void retag(ElfEdit &library, ElfTag from, ElfTag to) {
    const std::size_t index = library.dynamicIndex(from);
    ElfDynamic entry = library.dynamic()[index];
    entry.d_tag = to;
    library.setDynamic(index, entry);
}

void changeSecond(ElfEdit &library, const std::function<void(ElfSymbol &)> &change) {
    const std::size_t index = library.symbolIndex(kSecond);
    ElfSymbol symbol = library.symbol(index);
    change(symbol);
    library.setSymbol(index, symbol);
}

// The second export renamed addDevice, the symbol first named `addressless`
// made absolute at 0, and a SysV table in place of the GNU one.
void sameNameOnASysvChain(ElfEdit &library, const std::string &addressless) {
    changeSecond(library, [](ElfSymbol &s) { s.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC); });
    const std::size_t index = library.symbolIndex(addressless);
    ElfSymbol symbol = library.symbol(index);
    symbol.st_shndx = SHN_ABS;
    symbol.st_value = 0;
    library.setSymbol(index, symbol);
    library.rename(kSecond, "addDevice");
    const std::size_t count = library.symbolCount();
    const ElfAddress table = library.addRoom(12 + 4 * count);
    library.writeSysvTable(table, count, static_cast<std::uint32_t>(count));
    library.setDynamic(library.dynamicIndex(DT_GNU_HASH), {DT_HASH, {table}});
}

struct Craft {
    const char *what;
    void (*apply)(ElfEdit &library);
    bool found;  // what the loader answers
    const char *name = kSecond;
};

const Craft kCrafts[] = {
    {"as built", [](ElfEdit &) {}, true},
    // A SysV table whose chain count stops short of the second export: the
    // loader never reads that count.
    {"a SysV table with its chain count lowered",
     [](ElfEdit &library) {
         const std::size_t count = library.symbolCount();
         const ElfAddress table = library.addRoom(12 + 4 * count);
         library.writeSysvTable(table, count, static_cast<std::uint32_t>(library.symbolIndex(kSecond)));
         const std::size_t index = library.dynamicIndex(DT_GNU_HASH);
         library.setDynamic(index, {DT_HASH, {table}});
     },
     true},
    // Without needed or defined versions the loader ignores the version
    // table, even an index that would hide the symbol.
    {"a hidden version without needed or defined versions",
     [](ElfEdit &library) {
         retag(library, DT_VERNEED, kIgnoredTag);
         retag(library, DT_VERNEEDNUM, kIgnoredTag);
         for (std::size_t i = 1; i < library.symbolCount(); ++i) {
             if (library.symbol(i).st_shndx == SHN_UNDEF) {
                 library.setVersion(i, 0);  // the imports' relocations read no version then
             }
         }
         library.setVersion(library.symbolIndex(kSecond), 0x8002);
     },
     true},
    // Two GNU hash tables: the one the program header's size covers knows
    // only addDevice; the one after it, before the null entry, is the one
    // the loader keeps.
    {"a second hash table past the dynamic segment's size",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice");
         const ElfAddress table = library.addRoom(ElfEdit::gnuTableSize() + 4);
         library.writeGnuTable(table, first, 1, first);
         const std::vector<ElfDynamic> entries = library.dynamic();
         const std::size_t end = entries.size() - 1;  // the null entry
         const std::size_t hash = library.dynamicIndex(DT_GNU_HASH);
         const std::size_t dynamic = library.segmentIndex(PT_DYNAMIC);
         ElfSegment segment = library.segment(dynamic);
         if (segment.p_memsz < (end + 2) * sizeof(ElfDynamic)) {
             throw std::runtime_error("no spare dynamic entry");
         }
         library.setDynamic(end, entries[hash]);
         library.setDynamic(end + 1, {DT_NULL, {0}});
         library.setDynamic(hash, {DT_GNU_HASH, {table}});
         segment.p_filesz = segment.p_memsz = end * sizeof(ElfDynamic);
         library.put(library.segmentAt(dynamic), segment);
     },
     true},
    // A bucket that starts below the table's first hashed symbol: the
    // loader reads that symbol's hash from before the chain.
    {"a GNU bucket below the first hashed symbol",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice"), count = library.symbolCount() - first;
         const ElfAddress words = library.addRoom(4 * count + ElfEdit::gnuTableSize());
         const ElfAddress table = words + 4 * count;
         library.writeGnuTable(table, first, count, first + (table + ElfEdit::gnuTableSize() - words) / 4);
         library.setDynamic(library.dynamicIndex(DT_GNU_HASH), {DT_GNU_HASH, {table}});
     },
     true},
    // An undefined symbol with a value: dlsym's lookup does not ask for a
    // definition.
    {"an undefined symbol with a value",
     [](ElfEdit &library) { changeSecond(library, [](ElfSymbol &s) { s.st_shndx = SHN_UNDEF; }); }, true},
    {"protected visibility",
     [](ElfEdit &library) { changeSecond(library, [](ElfSymbol &s) { s.st_other = STV_PROTECTED; }); }, true},
    {"hidden visibility",
     [](ElfEdit &library) { changeSecond(library, [](ElfSymbol &s) { s.st_other = STV_HIDDEN; }); }, false},
    {"internal visibility",
     [](ElfEdit &library) { changeSecond(library, [](ElfSymbol &s) { s.st_other = STV_INTERNAL; }); }, false},
    {"local binding",
     [](ElfEdit &library) {
         changeSecond(library, [](ElfSymbol &s) { s.st_info = ELF32_ST_INFO(STB_LOCAL, STT_FUNC); });
     },
     false},
    {"a hidden named version",
     [](ElfEdit &library) { library.setVersion(library.symbolIndex(kSecond), 0x8002); }, false},
    {"the one symbol of a named version",
     [](ElfEdit &library) { library.setVersion(library.symbolIndex(kSecond), 2); }, true},
    // Two symbols of one name: a lookup takes the first it may, and of
    // named versions only a lone one.
    {"two symbols of one name, one unversioned",
     [](ElfEdit &library) {
         library.rename(kSecond, "addDevice");
         library.setVersion(library.symbolIndex("addDevice"), 2);
     },
     true, "addDevice"},
    {"two symbols of one name, each of a named version",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice");
         library.rename(kSecond, "addDevice");
         for (std::size_t i = first; i < library.symbolCount(); ++i) {
             library.setVersion(i, 2);
         }
     },
     false, "addDevice"},
    // Two unversioned symbols of one name on a SysV chain, which meets the
    // symbols from the last one down: a lookup takes the first it meets,
    // whatever their order in the symbol table. One of them has no address.
    {"two symbols of one name on a SysV chain, the later one without an address",
     [](ElfEdit &library) { sameNameOnASysvChain(library, kSecond); }, true, "addDevice"},
    {"two symbols of one name on a SysV chain, the earlier one without an address",
     [](ElfEdit &library) { sameNameOnASysvChain(library, "addDevice"); }, true, "addDevice"},
    {"a bloom filter that passes no name",
     [](ElfEdit &library) {
         const std::size_t table = library.offsetOf(library.tag(DT_GNU_HASH));
         const std::uint32_t words = library.at<std::uint32_t>(table + 8);
         for (std::size_t i = 0; i < words; ++i) {
             library.put(table + 16 + i * sizeof(ElfAddress), ElfAddress{0});
         }
     },
     false},
    // The chain's hash differs from the name's in the lowest bit the loader
    // compares.
    {"a chain hash that is not the name's",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice"), count = library.symbolCount() - first;
         const ElfAddress table = library.tag(DT_GNU_HASH);
         library.writeGnuTable(table, first, count, first);
         const std::size_t word =
             library.offsetOf(table + ElfEdit::gnuTableSize()) + 4 * (library.symbolIndex(kSecond) - first);
         library.put(word, library.at<std::uint32_t>(word) ^ 2u);
     },
     false},
    // The bucket the second's name hashes to holds addDevice alone; the
    // second is on the other bucket's chain.
    {"a symbol on another bucket's chain",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice"), second = library.symbolIndex(kSecond);
         const std::uint32_t own = images::gnuHash(kSecond) % 2;
         const ElfAddress table = library.addRoom(ElfEdit::gnuTableSize(1, 2) + 8);
         library.writeGnuTable(table, first, 2, first, 1, 2, own);
         const std::size_t buckets = library.offsetOf(table) + 16 + sizeof(ElfAddress);
         library.put(buckets + 4 * (1 - own), static_cast<std::uint32_t>(second));
         const std::size_t firstWord = library.offsetOf(table + ElfEdit::gnuTableSize(1, 2));
         library.put(firstWord, library.at<std::uint32_t>(firstWord) | 1u);  // its chain ends there
         library.setDynamic(library.dynamicIndex(DT_GNU_HASH), {DT_GNU_HASH, {table}});
     },
     false},
    // A local symbol of the name first on the chain: the loader's match
    // takes it and then, it being local, finds nothing in the library.
    {"a local symbol of the name before it",
     [](ElfEdit &library) {
         const std::size_t first = library.symbolIndex("addDevice");
         library.rename(kSecond, "addDevice");
         ElfSymbol symbol = library.symbol(first);
         symbol.st_info = ELF32_ST_INFO(STB_LOCAL, STT_FUNC);
         library.setSymbol(first, symbol);
     },
     false, "addDevice"},
    {"an absolute symbol at 0, as a version's name is",
     [](ElfEdit &library) {
         changeSecond(library, [](ElfSymbol &s) {
             s.st_shndx = SHN_ABS;
             s.st_value = 0;
         });
     },
     true},
};

TEST(LoaderAgreementTest, TheReaderListsTheSecondExportExactlyWhenDlsymFindsIt) {
    for (const Craft &craft : kCrafts) {
        ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
        craft.apply(library);
        const Loaded loader = loadAndFind(library, craft.name);
        ASSERT_TRUE(loader.loaded) << craft.what;
        EXPECT_EQ(loader.found, craft.found) << craft.what << ": the loader's answer";
        const LibraryExports read = readLibraryExports(library.bytes);
        EXPECT_EQ(read.error, "") << craft.what;
        const Export *listing = listed(read, craft.name);
        EXPECT_EQ(listing != nullptr, loader.found) << craft.what;
        if (listing != nullptr) {
            EXPECT_EQ(listing->addressless, loader.addressless) << craft.what;
        }
    }
}

// The GNU table's bloom filter: a power of two words (1 and 2 are read,
// 0 and 3 refused), and any shift, which the loader applies to the 32-bit
// hash as the processor does, by its low five bits. The filter has only
// the two bits set that a lookup of the second export tests.
TEST(LoaderAgreementTest, BloomFilterBoundsOnBothSides) {
    const std::uint32_t bits = 8 * sizeof(ElfAddress);
    const struct {
        std::uint32_t words, shift;
        bool read;
    } bounds[] = {
        {1, 6, true},  {2, 6, true},  {0, 6, false}, {3, 6, false}, {1, 31, true},
        {1, 32, true}, {1, 40, true}, {1, 63, true}, {1, 64, true}, {1, 70, true},
    };
    for (const auto &bound : bounds) {
        ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
        const std::size_t first = library.symbolIndex("addDevice"), count = library.symbolCount() - first;
        const std::uint32_t words = std::max<std::uint32_t>(bound.words, 1);  // laid out for its count
        const ElfAddress table = library.addRoom(ElfEdit::gnuTableSize(words) + 4 * count);
        library.writeGnuTable(table, first, count, first, words);
        library.setDynamic(library.dynamicIndex(DT_GNU_HASH), {DT_GNU_HASH, {table}});
        const std::size_t at = library.offsetOf(table);
        library.put(at + 8, bound.words);
        library.put(at + 12, bound.shift);
        const std::uint32_t hash = images::gnuHash(kSecond);
        const std::uint32_t shifted = hash >> (bound.shift % 32);
        for (std::uint32_t i = 0; i < words; ++i) {
            const bool its = i == ((hash / bits) & (words - 1));
            library.put(
                at + 16 + i * sizeof(ElfAddress),
                its ? ElfAddress{1} << (hash % bits) | ElfAddress{1} << (shifted % bits) : ElfAddress{0});
        }
        const std::string what = std::to_string(bound.words) + " words, shift " + std::to_string(bound.shift);
        const LibraryExports read = readLibraryExports(library.bytes);
        EXPECT_EQ(read.problem == ReadProblem::None, bound.read) << what << ": " << read.error;
        if (bound.read) {
            EXPECT_NE(listed(read, kSecond), nullptr) << what;
            EXPECT_TRUE(loadAndFind(library, kSecond).found) << what;
        }
    }
}

// The needed and the defined versions are lists the reader follows entry by
// entry, as the loader does: an entry, or the entry the last one's next
// offset leads to, outside the loaded part of the file refuses the file.
TEST(LoaderAgreementTest, VersionListsLeadingOutOfTheFileAreRefused) {
    const struct {
        const char *what;
        ElfTag tag;
        std::size_t nextAt;  // of the entry's next offset
        const char *error;
    } lists[] = {
        {"needed", DT_VERNEED, offsetof(ElfW(Verneed), vn_next), "the needed versions run outside"},
        {"needed, its first auxiliary entry", DT_VERNEED, offsetof(ElfW(Verneed), vn_aux),
         "the needed versions run outside"},
        {"defined", DT_VERDEF, offsetof(ElfW(Verdef), vd_next), "the defined versions run outside"},
    };
    for (const auto &list : lists) {
        ElfEdit library(DORVELNIX_SOUND_NAMED_VERSION);  // both lists, two entries each
        ASSERT_EQ(readLibraryExports(library.bytes).error, "") << list.what;
        library.put(library.offsetOf(library.tag(list.tag)) + list.nextAt, std::uint32_t{1} << 30);
        const LibraryExports read = readLibraryExports(library.bytes);
        EXPECT_EQ(read.problem, ReadProblem::BadFile) << list.what;
        EXPECT_EQ(read.error.rfind(list.error, 0), 0u) << list.what << ": " << read.error;
        EXPECT_TRUE(read.exports.empty()) << list.what;
    }
}

// A name is read up to the string table's end wherever the table lies: here
// in a segment of its own above the others, cut just before the zero that
// ends the last name a lookup reads.
TEST(LoaderAgreementTest, ANameRunningPastTheStringTableIsRefusedWhereverTheTableLies) {
    ElfEdit library(DORVELNIX_BROKEN_SECOND_EXPORT);
    const std::size_t from = library.offsetOf(library.tag(DT_STRTAB));
    const std::size_t size = library.dynamic()[library.dynamicIndex(DT_STRSZ)].d_un.d_val;
    const std::size_t lastNameEnd =
        std::max(library.symbol(library.symbolIndex("addDevice")).st_name + std::strlen("addDevice"),
                 library.symbol(library.symbolIndex(kSecond)).st_name + std::strlen(kSecond));
    const ElfAddress moved = library.addRoom(size);
    std::copy_n(library.bytes.begin() + static_cast<long>(from), size,
                library.bytes.begin() + static_cast<long>(library.offsetOf(moved)));
    library.setDynamic(library.dynamicIndex(DT_STRTAB), {DT_STRTAB, {moved}});
    ASSERT_EQ(readLibraryExports(library.bytes).error, "");
    library.setDynamic(library.dynamicIndex(DT_STRSZ), {DT_STRSZ, {lastNameEnd}});
    const LibraryExports read = readLibraryExports(library.bytes);
    EXPECT_EQ(read.problem, ReadProblem::BadFile);
    EXPECT_EQ(read.error, "a symbol name lies outside the string table");
}

}  // namespace
}  // namespace dorvelnix::conformance
