/*
 * Loads a whole ELF file into one byte vector and edits it there by copying structs in and out at
 * file offsets. Lookups start from the program headers: the dynamic segment gives a tag's address,
 * and the loadable segments turn that address into a file offset. No lookup is cached, so a
 * changed header or dynamic entry affects the next one, and changes reach the disk only through
 * write. A table meant for new room needs addRoom first, because the table writers resolve their
 * address through the loadable segments.
 */
#include "images/elf_edit.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dorvelnix::images {
namespace {

constexpr std::size_t kPage = 0x1000;

std::size_t roundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

}  // namespace

ElfEdit::ElfEdit(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // The size is tested first so that the class byte is only read when it exists. A file that
    // can't be opened yields no bytes and ends here too.
    if (bytes.size() < sizeof(ElfHeader) ||
        bytes[EI_CLASS] != (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32)) {
        throw std::runtime_error("not a library of this build's class: " + path);
    }
}

std::size_t ElfEdit::segmentAt(std::size_t index) const {
    return header().e_phoff + index * header().e_phentsize;
}

std::size_t ElfEdit::segmentIndex(std::uint32_t type) const {
    // The header count stands for "not found", since no index reaches it. The loop runs on after a
    // match, so the segment addRoom puts last is the one found for PT_LOAD.
    std::size_t found = header().e_phnum;
    for (std::size_t i = 0; i < header().e_phnum; ++i) {
        if (segment(i).p_type == type) {
            found = i;
        }
    }
    if (found == header().e_phnum) {
        throw std::runtime_error("no program header of type " + std::to_string(type));
    }
    return found;
}

std::size_t ElfEdit::offsetOf(ElfAddress address) const {
    for (std::size_t i = 0; i < header().e_phnum; ++i) {
        const ElfSegment load = segment(i);
        // The lower bound is tested first so that the unsigned subtraction can't wrap. The limit
        // is p_filesz, not p_memsz, because the zero-filled tail of a segment has no bytes in the
        // file. With p_vaddr 0x2000 and p_offset 0x1000, address 0x2010 gives offset 0x1010.
        if (load.p_type == PT_LOAD && address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
            return load.p_offset + (address - load.p_vaddr);
        }
    }
    throw std::runtime_error("no loadable segment holds address " + std::to_string(address));
}

std::size_t ElfEdit::dynamicAt() const { return offsetOf(segment(segmentIndex(PT_DYNAMIC)).p_vaddr); }

std::vector<ElfDynamic> ElfEdit::dynamic() const {
    std::vector<ElfDynamic> entries;
    for (std::size_t at = dynamicAt();; at += sizeof(ElfDynamic)) {
        entries.push_back(this->at<ElfDynamic>(at));
        if (entries.back().d_tag == DT_NULL) {
            return entries;
        }
    }
}

std::size_t ElfEdit::dynamicIndex(ElfTag tag) const {
    const std::vector<ElfDynamic> entries = dynamic();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].d_tag == tag) {
            return i;
        }
    }
    throw std::runtime_error("no dynamic entry with tag " + std::to_string(tag));
}

std::size_t ElfEdit::symbolCount() const {
    const std::vector<ElfDynamic> entries = dynamic();
    const auto has = [&entries](ElfTag tag) {
        return std::any_of(entries.begin(), entries.end(),
                           [tag](const ElfDynamic &e) { return e.d_tag == tag; });
    };
    // Without a GNU table the count is the second word of the SysV table, its number of chain
    // entries, which equals the number of symbols.
    if (!has(DT_GNU_HASH)) {
        return at<std::uint32_t>(offsetOf(this->tag(DT_HASH)) + 4);
    }
    const std::size_t table = offsetOf(this->tag(DT_GNU_HASH));
    const auto buckets = at<std::uint32_t>(table), offset = at<std::uint32_t>(table + 4);
    const std::size_t bucketsAt = table + 16 + at<std::uint32_t>(table + 8) * sizeof(ElfAddress);
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < buckets; ++i) {
        last = std::max(last, at<std::uint32_t>(bucketsAt + 4 * i));
    }
    // Every bucket is empty, so only the symbols below the offset, which the table doesn't hash,
    // are left to count.
    if (last < offset) {
        return offset;
    }
    const std::size_t chainsAt = bucketsAt + 4 * buckets;
    std::size_t index = last;
    // The largest bucket value starts the last chain, and a set low bit marks that chain's end.
    // With offset 5 and last 9, even words for symbols 9 and 10 and an odd one for 11 give a count
    // of 12.
    while ((at<std::uint32_t>(chainsAt + 4 * (index - offset)) & 1) == 0) {
        ++index;
    }
    return index + 1;
}

std::size_t ElfEdit::symbolAt(std::size_t index) const {
    return offsetOf(tag(DT_SYMTAB)) + index * sizeof(ElfSymbol);
}

std::string ElfEdit::symbolName(std::size_t index) const {
    return reinterpret_cast<const char *>(bytes.data() + offsetOf(tag(DT_STRTAB)) + symbol(index).st_name);
}

std::size_t ElfEdit::symbolIndex(const std::string &name) const {
    for (std::size_t i = 1; i < symbolCount(); ++i) {
        if (symbolName(i) == name) {
            return i;
        }
    }
    throw std::runtime_error("no symbol " + name);
}

void ElfEdit::setVersion(std::size_t index, ElfW(Half) version) {
    put(offsetOf(tag(DT_VERSYM)) + 2 * index, version);
}

void ElfEdit::rename(const std::string &from, const std::string &to) {
    // Both are taken before anything changes: the search needs the old name, and the count comes
    // from a table that is rewritten below.
    const std::size_t index = symbolIndex(from), count = symbolCount();
    if (to.size() > from.size()) {
        throw std::runtime_error("a new name no longer than the old one");
    }
    const std::size_t nameAt = offsetOf(tag(DT_STRTAB)) + symbol(index).st_name;
    // Clearing the old name first leaves a shorter one terminated, with no tail of the old:
    // "abcdef" renamed to "xyz" ends in zeros.
    std::fill_n(bytes.begin() + static_cast<long>(nameAt), from.size(), 0);
    std::copy(to.begin(), to.end(), bytes.begin() + static_cast<long>(nameAt));
    const std::vector<ElfDynamic> entries = dynamic();
    for (const ElfDynamic &entry : entries) {
        if (entry.d_tag == DT_GNU_HASH) {
            const std::size_t table = offsetOf(entry.d_un.d_ptr);
            const auto offset = at<std::uint32_t>(table + 4);
            // One bucket and one bloom word take no more space than the old table had with at
            // least one of each, so the rewrite fits in place. Passing the old offset twice puts
            // the first hashed symbol at chain word 0.
            writeGnuTable(entry.d_un.d_ptr, offset, count - offset, offset);
        } else if (entry.d_tag == DT_HASH) {
            writeSysvTable(entry.d_un.d_ptr, count, static_cast<std::uint32_t>(count));
        }
    }
}

ElfAddress ElfEdit::addRoom(std::size_t size) {
    std::size_t spare = header().e_phnum;
    ElfAddress end = 0;
    for (std::size_t i = 0; i < header().e_phnum; ++i) {
        const ElfSegment each = segment(i);
        // An unwinder header replaces whatever was picked before, while a note is taken only if
        // nothing has been found yet.
        if (each.p_type == PT_GNU_EH_FRAME || (each.p_type == PT_NOTE && spare == header().e_phnum)) {
            spare = i;
        }
        if (each.p_type == PT_LOAD) {
            // The size in memory counts here, so the new room also clears zero-filled data that
            // the file doesn't hold.
            end = std::max<ElfAddress>(end, each.p_vaddr + each.p_memsz);
        }
    }
    if (spare == header().e_phnum) {
        throw std::runtime_error("no program header to spare");
    }
    ElfSegment room{};
    room.p_type = PT_LOAD;
    room.p_flags = PF_R;
    // Offset and address are both page multiples, as mapping the segment requires. A file of
    // 0x3456 bytes whose segments end at 0x5010 gets offset 0x4000 and address 0x6000.
    room.p_offset = roundUp(bytes.size(), kPage);
    room.p_vaddr = room.p_paddr = roundUp(end, kPage);
    room.p_filesz = room.p_memsz = size;
    room.p_align = kPage;
    // A loadable segment must come after the others in the table.
    for (std::size_t i = spare; i + 1 < header().e_phnum; ++i) {
        put(segmentAt(i), segment(i + 1));
    }
    put(segmentAt(header().e_phnum - 1u), room);
    bytes.resize(room.p_offset + size, 0);
    return room.p_vaddr;
}

// The chain runs from the last symbol down to 0, which ends it: for a count of 4 the bucket holds
// 3 and the chain words are 0, 0, 1, 2. The count must be at least 1, and chainCount is only
// stored, so it may differ from the entries written.
void ElfEdit::writeSysvTable(ElfAddress address, std::size_t count, std::uint32_t chainCount) {
    const std::size_t table = offsetOf(address);
    put(table, std::uint32_t{1});
    put(table + 4, chainCount);
    put(table + 8, static_cast<std::uint32_t>(count - 1));  // the one bucket starts at the last symbol
    for (std::size_t i = 0; i < count; ++i) {
        put(table + 12 + 4 * i, static_cast<std::uint32_t>(i == 0 ? 0 : i - 1));
    }
}

void ElfEdit::writeGnuTable(ElfAddress address, std::size_t first, std::size_t count,
                            std::size_t symbolOffset, std::uint32_t bloomWords, std::uint32_t buckets,
                            std::uint32_t bucket) {
    const std::size_t table = offsetOf(address);
    put(table, buckets);
    put(table + 4, static_cast<std::uint32_t>(symbolOffset));
    put(table + 8, bloomWords);
    put(table + 12, std::uint32_t{6});
    for (std::size_t i = 0; i < bloomWords; ++i) {
        put(table + 16 + i * sizeof(ElfAddress), ~ElfAddress{0});
    }
    const std::size_t bucketsAt = table + 16 + bloomWords * sizeof(ElfAddress);
    for (std::uint32_t i = 0; i < buckets; ++i) {
        put(bucketsAt + 4 * i, static_cast<std::uint32_t>(i == bucket ? first : 0));
    }
    const ElfAddress chains = address + gnuTableSize(bloomWords, buckets);
    for (std::size_t i = first; i < first + count; ++i) {
        const std::uint32_t hash = gnuHash(symbolName(i));
        // This is the address at which a lookup expects symbol i's word: with symbolOffset 10,
        // symbol 12 is at chains + 8. Each word is resolved separately, so an offset that moves it
        // out of the table still works if a loadable segment holds it in the file.
        const ElfAddress word = chains + 4 * i - 4 * symbolOffset;
        // The low bit is the end mark, not part of the hash, so it is set for the last symbol and
        // cleared for the others.
        put(offsetOf(word), i + 1 == first + count ? hash | 1u : hash & ~1u);
    }
}

void ElfEdit::write(const std::string &path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dorvelnix::images
