// Edits to a library built for this build's own class, for the tests that
// make hostile files out of real ones: program headers, dynamic entries,
// symbols and their versions, hash tables written from the format, and
// room the loader maps at the end of the file for new tables. Written from
// <elf.h> for the tests alone; the reader under test shares none of it.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "images/elf_hash.h"

namespace dorvelnix::images {

using ElfHeader = ElfW(Ehdr);
using ElfSegment = ElfW(Phdr);
using ElfDynamic = ElfW(Dyn);
using ElfSymbol = ElfW(Sym);
using ElfAddress = ElfW(Addr);
using ElfTag = decltype(ElfDynamic::d_tag);

class ElfEdit {
public:
    explicit ElfEdit(const std::string &path);

    std::vector<unsigned char> bytes;

    template <typename T>
    T at(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    template <typename T>
    void put(std::size_t offset, const T &value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }

    ElfHeader header() const { return at<ElfHeader>(0); }
    std::size_t segmentAt(std::size_t index) const;  // file offset of a program header
    ElfSegment segment(std::size_t index) const { return at<ElfSegment>(segmentAt(index)); }
    std::size_t segmentIndex(std::uint32_t type) const;  // the last of the type
    // Where the loader finds `address` in the file.
    std::size_t offsetOf(ElfAddress address) const;

    // The dynamic entries up to and with the null one, and where they lie.
    std::size_t dynamicAt() const;
    std::vector<ElfDynamic> dynamic() const;
    void setDynamic(std::size_t index, ElfDynamic entry) { put(dynamicAt() + index * sizeof entry, entry); }
    std::size_t dynamicIndex(ElfTag tag) const;  // the first with the tag
    ElfAddress tag(ElfTag tag) const { return dynamic()[dynamicIndex(tag)].d_un.d_ptr; }

    std::size_t symbolCount() const;  // every symbol the library's hash table covers
    std::size_t symbolAt(std::size_t index) const;
    ElfSymbol symbol(std::size_t index) const { return at<ElfSymbol>(symbolAt(index)); }
    void setSymbol(std::size_t index, const ElfSymbol &symbol) { put(symbolAt(index), symbol); }
    std::string symbolName(std::size_t index) const;
    std::size_t symbolIndex(const std::string &name) const;
    void setVersion(std::size_t index, ElfW(Half) version);

    // A symbol's name changed in place (no longer than it was), and the
    // library's own hash table rewritten with one bucket so that the loader
    // finds it.
    void rename(const std::string &from, const std::string &to);

    // `size` bytes appended to the file that the loader maps read-only, at
    // the address returned: a program header the loader can do without
    // (the unwinder's table, or a note) becomes a loadable segment.
    ElfAddress addRoom(std::size_t size);

    // Hash tables over symbols [first, first + count), all on one chain
    // (the GNU table's in bucket `bucket` of `buckets`, the others empty),
    // the bloom filter passing every name. The GNU table keeps its chain
    // words where the loader's arithmetic finds them from `symbolOffset`.
    void writeSysvTable(ElfAddress address, std::size_t count, std::uint32_t chainCount);
    void writeGnuTable(ElfAddress address, std::size_t first, std::size_t count, std::size_t symbolOffset,
                       std::uint32_t bloomWords = 1, std::uint32_t buckets = 1, std::uint32_t bucket = 0);
    // Its size without the chain.
    static std::size_t gnuTableSize(std::uint32_t bloomWords = 1, std::uint32_t buckets = 1) {
        return 16 + bloomWords * sizeof(ElfAddress) + 4 * buckets;
    }

    void write(const std::string &path) const;
};

}  // namespace dorvelnix::images
