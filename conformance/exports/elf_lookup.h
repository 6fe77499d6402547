// The names the dynamic loader finds in an ELF library's symbol table, found
// as its lookup finds each one: the name's hash picks a bucket, the bucket's
// chain is walked from its start, and the first symbol there that answers
// to the name (the bloom filter, the hash, the kind of symbol, its version)
// is the one a lookup returns, unless its binding or visibility keeps it
// local. Every symbol a chain reaches is looked at once, however the chains
// share their entries, so the time is linear in what the table reaches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conformance/exports/exports.h"
#include "conformance/exports/mapped_image.h"

namespace dorvelnix::conformance {

// Where the dynamic segment puts the tables, as addresses in memory.
struct ElfSymbolTables {
    bool wide = false;  // ELF64
    std::uint64_t symbols = 0, strings = 0, stringsSize = 0;
    bool gnuHash = false;  // the GNU hash table, else the SysV one
    std::uint64_t hash = 0;
    // The version index of each symbol, when the loader reads them.
    std::optional<std::uint64_t> versions;
};

// Appends the exports to `out` in the order of the symbol table; returns why
// the tables cannot be read as the loader reads them, or nothing.
std::string findElfExports(const MappedImage &memory, const ElfSymbolTables &tables,
                           std::vector<Export> &out);

}  // namespace dorvelnix::conformance
