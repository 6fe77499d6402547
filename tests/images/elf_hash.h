// The hash functions of the ELF symbol tables, SysV and GNU, as the format
// defines them: for the tests' own tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace dorvelnix::images {

inline std::uint32_t sysvHash(std::string_view name) {
    std::uint32_t hash = 0;
    for (const char c : name) {
        hash = (hash << 4) + static_cast<unsigned char>(c);
        const std::uint32_t high = hash & 0xf0000000u;
        if (high != 0) {
            hash ^= high >> 24;
        }
        hash &= ~high;
    }
    return hash;
}

inline std::uint32_t gnuHash(std::string_view name) {
    std::uint32_t hash = 5381;
    for (const char c : name) {
        hash = (hash << 5) + hash + static_cast<unsigned char>(c);
    }
    return hash;
}

}  // namespace dorvelnix::images
