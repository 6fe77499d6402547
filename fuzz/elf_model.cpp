/*
 * Works out from the bytes of a little-endian ELF file which dynamic symbols a lookup by name
 * would find, and of what kind each is. modelElfExports picks the 32-bit or 64-bit structures;
 * model then checks the segments, reads the dynamic table through Memory, bounds the version and
 * hash tables, gathers the symbols the hash chains reach and looks up each distinct name. Later
 * stages read without checking what earlier ones have established, so their order matters. A
 * malformed or over-limit file gives nullopt, an empty hash table an empty list.
 */
#include "elf_model.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

namespace dorvelnix::fuzz {
namespace {

// The bounds the reader promises, as it documents them: no more buckets
// or symbols in the chains than this, or than the file could hold.
constexpr unsigned long long kMostChainEntries = 1ull << 20;
constexpr std::size_t kMostExports = 1u << 16;
constexpr unsigned long long kMostNameBytes = 4ull << 20;

template <typename T>
bool load(const std::vector<unsigned char> &file, unsigned long long at, T &out) {
    // The first test keeps the subtraction from wrapping; at + sizeof(T) could wrap for a huge
    // offset.
    if (at > file.size() || sizeof(T) > file.size() - at) {
        return false;
    }
    std::memcpy(&out, file.data() + at, sizeof(T));
    return true;
}

// The hash of DT_HASH tables. The top four bits are folded down and cleared each round, so the
// result stays within 28 bits: "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
std::uint32_t elfHash(const std::string &name) {
    std::uint32_t h = 0;
    for (const char c : name) {
        h = (h << 4) + static_cast<unsigned char>(c);
        const std::uint32_t g = h & 0xf0000000u;
        if (g != 0) {
            h ^= g >> 24;
        }
        h &= ~g;
    }
    return h;
}

// The hash of DT_GNU_HASH tables, wrapping at 32 bits: "" gives 5381 and "a" gives 5381 * 33 + 97
// = 177670. The cast keeps bytes above 0x7f from being added as negative numbers.
std::uint32_t gnuHash(const std::string &name) {
    std::uint32_t h = 5381;
    for (const char c : name) {
        h = h * 33 + static_cast<unsigned char>(c);
    }
    return h;
}

// What the loader maps: each loadable segment's bytes from the file, then
// zeros up to its size in memory.
template <typename Phdr>
class Memory {
public:
    // Keeps references, so both vectors must outlive this object. read() indexes the file directly
    // and relies on the caller having rejected segments whose file bytes run past its end.
    Memory(const std::vector<unsigned char> &file, const std::vector<Phdr> &loads)
        : file_(file), loads_(loads) {}

    // The whole range must fit in one segment; two adjoining ones do not serve a single read.
    // Comparing differences instead of end addresses avoids wrapping. A length of 0 still needs an
    // address inside a segment.
    const Phdr *segmentOf(unsigned long long address, unsigned long long length) const {
        for (const Phdr &segment : loads_) {
            if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_memsz &&
                length <= segment.p_memsz - (address - segment.p_vaddr)) {
                return &segment;
            }
        }
        return nullptr;
    }

    template <typename T>
    bool read(unsigned long long address, T &out) const {
        const Phdr *segment = segmentOf(address, sizeof(T));
        if (segment == nullptr) {
            return false;
        }
        unsigned char bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const unsigned long long into = address - segment->p_vaddr + i;
            bytes[i] = into < segment->p_filesz ? file_[segment->p_offset + into] : 0;
        }
        std::memcpy(&out, bytes, sizeof(T));
        return true;
    }

private:
    const std::vector<unsigned char> &file_;
    const std::vector<Phdr> &loads_;
};

template <typename Ehdr, typename Phdr, typename Dyn, typename Sym, typename Verneed, typename Vernaux,
          typename Verdef, typename Word>
std::optional<std::vector<ModelExport>> model(const std::vector<unsigned char> &file) {
    constexpr unsigned long long kLastAddress = static_cast<Word>(~Word{0});
    constexpr unsigned long long kNowhere = ~0ull;
    // Saturates instead of wrapping. At kNowhere any read of more than one byte fails, because no
    // accepted segment extends past the last address, so a link that overflows ends as a failed
    // read.
    const auto plus = [](unsigned long long a, unsigned long long b) {
        return a <= kNowhere - b ? a + b : kNowhere;
    };

    Ehdr header;
    // An entry size larger than Phdr is accepted and used as the stride; a smaller one would make
    // entries overlap.
    if (!load(file, 0, header) || header.e_phnum == 0 || header.e_phentsize < sizeof(Phdr) ||
        header.e_phoff > file.size() ||
        static_cast<unsigned long long>(header.e_phnum) * header.e_phentsize > file.size() - header.e_phoff) {
        return std::nullopt;
    }
    std::vector<Phdr> loads;
    std::optional<unsigned long long> dynamicAddress;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        if (!load(file, header.e_phoff + static_cast<unsigned long long>(i) * header.e_phentsize, segment)) {
            return std::nullopt;
        }
        if (segment.p_type == PT_LOAD) {
            // p_memsz - 1 is the offset of the last byte, so a segment may end exactly on the
            // highest address; size 0 is excluded because the subtraction would wrap.
            if (segment.p_offset > file.size() || segment.p_filesz > file.size() - segment.p_offset ||
                segment.p_filesz > segment.p_memsz ||
                (segment.p_memsz != 0 && segment.p_memsz - 1 > kLastAddress - segment.p_vaddr)) {
                return std::nullopt;
            }
            loads.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamicAddress = segment.p_vaddr;
        }
    }
    if (loads.empty() || !dynamicAddress) {
        return std::nullopt;
    }
    // Without overlaps at most one segment holds an address, so it does not matter that segmentOf
    // returns the first match. Empty segments cover nothing and are ignored.
    for (std::size_t i = 0; i < loads.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const Phdr &a = loads[i], &b = loads[j];
            const bool overlap = a.p_vaddr >= b.p_vaddr ? a.p_vaddr - b.p_vaddr < b.p_memsz
                                                        : b.p_vaddr - a.p_vaddr < a.p_memsz;
            if (a.p_memsz != 0 && b.p_memsz != 0 && overlap) {
                return std::nullopt;
            }
        }
    }
    const Memory<Phdr> memory(file, loads);

    // The dynamic entries, up to the null one.
    std::map<long long, unsigned long long> tags;
    for (unsigned long long i = 0;; ++i) {
        Dyn entry;
        const unsigned long long at = *dynamicAddress + i * sizeof(Dyn);
        // The count bounds the loop by what the file could hold, and the comparison with the start
        // catches an address that wrapped.
        if (i > file.size() / sizeof(Dyn) || at < *dynamicAddress || !memory.read(at, entry)) {
            return std::nullopt;
        }
        if (entry.d_tag == DT_NULL) {
            break;
        }
        // A repeated tag replaces the earlier value.
        tags[static_cast<long long>(entry.d_tag)] = entry.d_un.d_val;
    }
    const auto tag = [&tags](long long which) {
        const auto found = tags.find(which);
        return found == tags.end() ? std::optional<unsigned long long>() : found->second;
    };
    const auto symtab = tag(DT_SYMTAB), strtab = tag(DT_STRTAB), strsz = tag(DT_STRSZ),
               syment = tag(DT_SYMENT);
    const auto gnu = tag(DT_GNU_HASH), sysv = tag(DT_HASH);
    if (!symtab || !strtab || !strsz || (syment && *syment != sizeof(Sym)) || (!gnu && !sysv)) {
        return std::nullopt;
    }

    // The version table counts only when the needed or defined versions
    // name an index above 0.
    unsigned highest = 0;
    unsigned long long steps = 0;
    // Both version lists draw on this one budget. Their records take at least 16 bytes, so a list
    // without overlaps fits, while links that run in a circle use it up.
    const unsigned long long mostSteps = file.size() / 16 + 1;
    if (const auto needs = tag(DT_VERNEED)) {
        unsigned long long at = *needs;
        for (bool first = true;; first = false) {
            Verneed need;
            if (++steps > mostSteps || !memory.read(at, need) || (first && need.vn_version != 1)) {
                return std::nullopt;
            }
            for (unsigned long long auxAt = plus(at, need.vn_aux);;) {
                Vernaux aux;
                if (++steps > mostSteps || !memory.read(auxAt, aux)) {
                    return std::nullopt;
                }
                // The top bit of a version index is the hidden flag and not part of the number.
                highest = std::max(highest, aux.vna_other & 0x7fffu);
                if (aux.vna_next == 0) {
                    break;
                }
                auxAt = plus(auxAt, aux.vna_next);
            }
            if (need.vn_next == 0) {
                break;
            }
            at = plus(at, need.vn_next);
        }
    }
    if (const auto definitions = tag(DT_VERDEF)) {
        for (unsigned long long at = *definitions;;) {
            Verdef definition;
            if (++steps > mostSteps || !memory.read(at, definition)) {
                return std::nullopt;
            }
            highest = std::max(highest, definition.vd_ndx & 0x7fffu);
            if (definition.vd_next == 0) {
                break;
            }
            at = plus(at, definition.vd_next);
        }
    }
    // When no index is above 0, a version table is ignored even if present and symbols count as
    // unversioned; otherwise its absence rejects the file.
    const std::optional<unsigned long long> versym = highest > 0 ? tag(DT_VERSYM) : std::nullopt;
    if (highest > 0 && !versym) {
        return std::nullopt;
    }
    if (memory.segmentOf(*strtab, *strsz) == nullptr) {
        return std::nullopt;
    }

    // The hash table's header and buckets.
    const unsigned long long table = gnu ? *gnu : *sysv;
    std::uint32_t head[4] = {};
    std::uint32_t sysvHead[2] = {};
    // The GNU header has four words: bucket count, first hashed symbol, Bloom words and shift. Of
    // the older table's two, only the bucket count is used.
    if (gnu ? !memory.read(table, head) : !memory.read(table, sysvHead)) {
        return std::nullopt;
    }
    if (!gnu) {
        head[0] = sysvHead[0];
    }
    std::vector<ModelExport> exports;
    const std::uint32_t bucketCount = head[0];
    if (bucketCount == 0) {
        return exports;
    }
    if (bucketCount > kMostChainEntries || bucketCount > file.size() / 4) {
        return std::nullopt;
    }
    const std::uint32_t symbolOffset = head[1], bloomWords = head[2], shift = head[3];
    const unsigned long long bloomAt = table + 16;
    unsigned long long bucketsAt = table + 8;
    if (gnu) {
        // The lookup below picks a Bloom word by masking with bloomWords - 1, which reaches them
        // all only for a power of two.
        if (bloomWords == 0 || (bloomWords & (bloomWords - 1)) != 0 ||
            memory.segmentOf(bloomAt, static_cast<unsigned long long>(bloomWords) * sizeof(Word)) ==
                nullptr) {
            return std::nullopt;
        }
        bucketsAt = bloomAt + static_cast<unsigned long long>(bloomWords) * sizeof(Word);
    }
    if (memory.segmentOf(bucketsAt, 4ull * bucketCount) == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> buckets(bucketCount);
    for (std::uint32_t i = 0; i < bucketCount; ++i) {
        // The result needs no test: the whole bucket array was just found to lie in one segment.
        memory.read(bucketsAt + 4ull * i, buckets[i]);
    }
    const unsigned long long chainsAt = bucketsAt + 4ull * bucketCount;
    // The word the chain keeps for a symbol, where the loader's arithmetic
    // finds it.
    const auto chainWord = [&](unsigned long long index) -> std::optional<std::uint32_t> {
        const unsigned long long first = gnu ? symbolOffset : 0;
        unsigned long long at = kNowhere;
        if (index >= first) {
            at = plus(chainsAt, 4 * (index - first));
        } else if (4 * (first - index) <= chainsAt) {
            // A GNU chain starts at symbolOffset, and a lower index reads before it: with an
            // offset of 5, index 3 reads 8 bytes ahead of chainsAt.
            at = chainsAt - 4 * (first - index);
        }
        std::uint32_t word;
        if (!memory.read(at, word)) {
            return std::nullopt;
        }
        return word;
    };
    // The next symbol on a chain, or 0 at its end.
    const auto next = [&](unsigned long long index, std::uint32_t word) -> unsigned long long {
        if (!gnu) {
            return word;
        }
        // In a GNU chain the low bit marks the last symbol and the others follow by index; the
        // older table stores the next index itself.
        return (word & 1) != 0 ? 0 : index + 1;
    };

    // Every symbol some bucket's chain reaches.
    std::set<unsigned long long> reached;
    for (const std::uint32_t start : buckets) {
        std::set<unsigned long long> walk;
        for (unsigned long long index = start; index != 0;) {
            // This must come before the test of reached, which also holds this walk's symbols.
            // Meeting one's own symbol is a circle and would keep the lookup below from ending;
            // meeting another chain's means the rest has been walked already.
            if (walk.count(index) != 0) {
                return std::nullopt;  // a circle
            }
            if (reached.count(index) != 0) {
                break;
            }
            if (index > 0xffffffffull || reached.size() == kMostChainEntries ||
                reached.size() == file.size() / sizeof(Sym)) {
                return std::nullopt;
            }
            walk.insert(index);
            reached.insert(index);
            const auto word = chainWord(index);
            // Once this has passed for each reached symbol, the lookup below can dereference
            // chainWord without a test.
            if (!word) {
                return std::nullopt;
            }
            index = next(index, *word);
        }
    }

    // Each reached symbol that could match a name, with its name.
    const auto symbolAt = [&](unsigned long long index, Sym &symbol) {
        // The index is bounded first so that the product and sum cannot wrap round to a mapped
        // address.
        return index <= (kNowhere - *symtab) / sizeof(Sym) &&
               memory.read(*symtab + index * sizeof(Sym), symbol);
    };
    const auto matchable = [](const Sym &symbol) {
        const unsigned type = ELF32_ST_TYPE(symbol.st_info);
        const bool definition = type == STT_NOTYPE || type == STT_OBJECT || type == STT_FUNC ||
                                type == STT_COMMON || type == STT_TLS || type == STT_GNU_IFUNC;
        // A value of 0 means undefined, except for absolute symbols and for TLS ones, where it is
        // a valid offset.
        return definition && !(symbol.st_value == 0 && symbol.st_shndx != SHN_ABS && type != STT_TLS);
    };
    std::map<unsigned long long, std::string> names;
    unsigned long long nameBytes = 0;
    for (const unsigned long long index : reached) {
        Sym symbol;
        if (!symbolAt(index, symbol)) {
            return std::nullopt;
        }
        if (!matchable(symbol)) {
            continue;
        }
        if (symbol.st_name >= *strsz) {
            return std::nullopt;
        }
        std::string name;
        for (unsigned long long at = symbol.st_name;; ++at) {
            unsigned char byte = 0;
            // The terminating zero must lie inside the string table; reaching its size first
            // rejects the file.
            if (at == *strsz || !memory.read(*strtab + at, byte)) {
                return std::nullopt;
            }
            if (byte == 0) {
                break;
            }
            name += static_cast<char>(byte);
        }
        nameBytes += name.size();
        if (nameBytes > kMostNameBytes) {
            return std::nullopt;
        }
        names[index] = name;
    }

    // Each name looked up as the loader looks it up.
    std::set<std::string> distinct;
    for (const auto &each : names) {
        distinct.insert(each.second);
    }
    std::map<unsigned long long, ModelExport> found;
    for (const std::string &name : distinct) {
        const std::uint32_t hash = gnu ? gnuHash(name) : elfHash(name);
        if (gnu) {
            constexpr unsigned bits = 8 * sizeof(Word);
            Word bloom;
            memory.read(bloomAt + sizeof(Word) * ((hash / bits) & (bloomWords - 1)), bloom);
            const unsigned second =
                static_cast<unsigned>((hash >> (shift & 31)) % bits);  // the processor's 32-bit shift
            // Both bits must be set, or the name is not found even though a chain holds it. For
            // "a" (177670) with 64-bit words and a shift of 6 they are bits 6 and 24.
            if (((bloom >> (hash % bits)) & (bloom >> second) & 1) == 0) {
                continue;
            }
        }
        std::optional<unsigned long long> match, versioned;
        int versions = 0;
        for (unsigned long long index = buckets[hash % bucketCount]; index != 0 && !match;) {
            const std::uint32_t word = *chainWord(index);
            const auto known = names.find(index);
            // A GNU chain word is the hash with its low bit given over to the end mark, so that
            // bit is shifted out before comparing.
            if ((!gnu || ((word ^ hash) >> 1) == 0) && known != names.end() && known->second == name) {
                std::uint16_t version = 0;
                if (versym && !memory.read(*versym + 2 * index, version)) {
                    return std::nullopt;
                }
                // Indexes 0 and 1 carry no named version and match at once. A higher one is only
                // remembered, if not hidden, and is used after the walk when it was the sole
                // candidate; two leave the name unfound.
                if ((version & 0x7fff) < 2) {
                    match = index;
                } else if ((version & 0x8000) == 0 && versions++ == 0) {
                    versioned = index;
                }
            }
            index = next(index, word);
        }
        if (!match && versions == 1) {
            match = versioned;
        }
        if (!match) {
            continue;
        }
        Sym symbol;
        symbolAt(*match, symbol);
        const unsigned visibility = ELF32_ST_VISIBILITY(symbol.st_other),
                       bind = ELF32_ST_BIND(symbol.st_info);
        const unsigned type = ELF32_ST_TYPE(symbol.st_info);
        // Applied to the chosen symbol only: if it fails here, the name is given up and no later
        // symbol on the chain is tried.
        if (visibility == STV_HIDDEN || visibility == STV_INTERNAL ||
            (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) {
            continue;
        }
        if (found.size() == kMostExports) {
            return std::nullopt;
        }
        const Phdr *segment = memory.segmentOf(symbol.st_value, 1);
        const bool executable = segment != nullptr && (segment->p_flags & PF_X) != 0 && type != STT_TLS &&
                                symbol.st_shndx != SHN_ABS;
        found[*match] = {name, type == STT_FUNC, executable,
                         symbol.st_shndx == SHN_ABS && symbol.st_value == 0};
    }
    // The map is keyed by symbol index, so exports come out in symbol table order, not by name.
    for (auto &each : found) {
        exports.push_back(std::move(each.second));
    }
    return exports;
}

}  // namespace

std::optional<std::vector<ModelExport>> modelElfExports(const std::vector<unsigned char> &file) {
    // The size is tested first because the identification bytes are then indexed directly.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (file[EI_CLASS] == ELFCLASS32) {
        return model<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Sym, Elf32_Verneed, Elf32_Vernaux, Elf32_Verdef,
                     std::uint32_t>(file);
    }
    if (file[EI_CLASS] == ELFCLASS64) {
        return model<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Sym, Elf64_Verneed, Elf64_Vernaux, Elf64_Verdef,
                     std::uint64_t>(file);
    }
    return std::nullopt;
}

}  // namespace dorvelnix::fuzz
