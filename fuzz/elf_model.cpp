#include "elf_model.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dorvelnix::fuzz {
namespace {

template <typename T>
bool load(const std::vector<unsigned char> &file, unsigned long long at, T &out) {
    if (at > file.size() || sizeof(T) > file.size() - at) {
        return false;
    }
    std::memcpy(&out, file.data() + at, sizeof(T));
    return true;
}

template <typename Ehdr, typename Phdr, typename Dyn, typename Sym, typename Word>
std::optional<std::vector<ModelExport>> model(const std::vector<unsigned char> &file) {
    Ehdr header;
    if (!load(file, 0, header) || header.e_phnum == 0 || header.e_phentsize < sizeof(Phdr)) {
        return std::nullopt;
    }
    std::vector<Phdr> loads;
    std::optional<Phdr> dynamic;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        if (!load(file, header.e_phoff + static_cast<unsigned long long>(i) * header.e_phentsize, segment)) {
            return std::nullopt;
        }
        if (segment.p_type == PT_LOAD) {
            if (segment.p_offset > file.size() || segment.p_filesz > file.size() - segment.p_offset) {
                return std::nullopt;
            }
            loads.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = segment;
        }
    }
    if (loads.empty() || !dynamic) {
        return std::nullopt;
    }
    const auto offsetOf = [&](unsigned long long address,
                              unsigned long long length) -> std::optional<unsigned long long> {
        for (const Phdr &segment : loads) {
            if (address >= segment.p_vaddr && address - segment.p_vaddr <= segment.p_filesz &&
                length <= segment.p_filesz - (address - segment.p_vaddr)) {
                return segment.p_offset + (address - segment.p_vaddr);
            }
        }
        return std::nullopt;
    };
    const auto dynamicAt = offsetOf(dynamic->p_vaddr, dynamic->p_memsz);
    if (!dynamicAt) {
        return std::nullopt;
    }
    std::optional<unsigned long long> hash, gnuHash, strtab, strsz, symtab, syment, versym;
    for (unsigned long long i = 0; i < dynamic->p_memsz / sizeof(Dyn); ++i) {
        Dyn entry;
        load(file, *dynamicAt + i * sizeof(Dyn), entry);
        if (entry.d_tag == DT_NULL) {
            break;
        }
        const unsigned long long value = entry.d_un.d_val;
        switch (entry.d_tag) {
            case DT_HASH:
                hash = value;
                break;
            case DT_GNU_HASH:
                gnuHash = value;
                break;
            case DT_STRTAB:
                strtab = value;
                break;
            case DT_STRSZ:
                strsz = value;
                break;
            case DT_SYMTAB:
                symtab = value;
                break;
            case DT_SYMENT:
                syment = value;
                break;
            case DT_VERSYM:
                versym = value;
                break;
            default:
                break;
        }
    }
    if (!symtab || !strtab || !strsz || (syment && *syment != sizeof(Sym)) || (!hash && !gnuHash)) {
        return std::nullopt;
    }
    unsigned long long first = 1, end = 0;
    if (gnuHash) {
        const auto at = offsetOf(*gnuHash, 16);
        if (!at) {
            return std::nullopt;
        }
        std::uint32_t head[4];
        load(file, *at, head);
        const unsigned long long buckets = *at + 16 + static_cast<unsigned long long>(head[2]) * sizeof(Word);
        if (buckets > file.size() || static_cast<unsigned long long>(head[0]) * 4 > file.size() - buckets) {
            return std::nullopt;
        }
        std::uint32_t last = 0;
        for (std::uint32_t i = 0; i < head[0]; ++i) {
            std::uint32_t bucket;
            load(file, buckets + 4ull * i, bucket);
            last = std::max(last, bucket);
        }
        first = end = head[1];
        if (last >= head[1]) {
            for (unsigned long long index = last;; ++index) {
                std::uint32_t chain;
                if (!load(file, buckets + 4ull * head[0] + 4 * (index - head[1]), chain)) {
                    return std::nullopt;
                }
                if (chain & 1) {
                    end = index + 1;
                    break;
                }
            }
        }
    } else {
        const auto at = offsetOf(*hash, 8);
        if (!at) {
            return std::nullopt;
        }
        std::uint32_t counts[2];
        load(file, *at, counts);
        end = counts[1];
    }
    std::vector<ModelExport> exports;
    if (end <= first) {
        return exports;
    }
    if (end > file.size() / sizeof(Sym)) {
        return std::nullopt;
    }
    const auto symbols = offsetOf(*symtab, end * sizeof(Sym));
    const auto strings = offsetOf(*strtab, *strsz);
    const auto versions = versym ? offsetOf(*versym, end * 2) : std::optional<unsigned long long>(0);
    if (!symbols || !strings || !versions) {
        return std::nullopt;
    }
    unsigned long long bytes = 0;
    for (unsigned long long index = first; index < end; ++index) {
        Sym symbol;
        load(file, *symbols + index * sizeof(Sym), symbol);
        const unsigned bind = symbol.st_info >> 4, type = symbol.st_info & 0xf;
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) {
            continue;
        }
        if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC && type != STT_COMMON &&
            type != STT_TLS && type != STT_GNU_IFUNC) {
            continue;
        }
        if (symbol.st_shndx == SHN_UNDEF ||
            (symbol.st_value == 0 && symbol.st_shndx != SHN_ABS && type != STT_TLS)) {
            continue;
        }
        if (versym) {
            std::uint16_t version;
            load(file, *versions + 2 * index, version);
            if ((version & 0x8000) != 0 && (version & 0x7fff) >= 2) {
                continue;
            }
        }
        if (symbol.st_name >= *strsz) {
            return std::nullopt;
        }
        const unsigned char *begin = file.data() + *strings + symbol.st_name;
        const void *zero = std::memchr(begin, 0, *strsz - symbol.st_name);
        if (zero == nullptr) {
            return std::nullopt;
        }
        std::string name(reinterpret_cast<const char *>(begin),
                         static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - begin));
        bytes += name.size();
        if (exports.size() == (1u << 16) || bytes > (4u << 20)) {
            return std::nullopt;
        }
        bool executable = false;
        for (const Phdr &segment : loads) {
            executable = executable || ((segment.p_flags & PF_X) != 0 && symbol.st_value >= segment.p_vaddr &&
                                        symbol.st_value - segment.p_vaddr < segment.p_memsz);
        }
        executable = executable && type != STT_TLS && symbol.st_shndx != SHN_ABS;
        exports.push_back({std::move(name), type == STT_FUNC, executable,
                           symbol.st_shndx == SHN_ABS && symbol.st_value == 0});
    }
    return exports;
}

}  // namespace

std::optional<std::vector<ModelExport>> modelElfExports(const std::vector<unsigned char> &file) {
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (file[EI_CLASS] == ELFCLASS32) {
        return model<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Sym, std::uint32_t>(file);
    }
    if (file[EI_CLASS] == ELFCLASS64) {
        return model<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Sym, std::uint64_t>(file);
    }
    return std::nullopt;
}

}  // namespace dorvelnix::fuzz
