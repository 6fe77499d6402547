// The symbols an ELF shared library exports: the defined, non-local entries
// of its dynamic symbol table, as the dynamic loader sees them. Reads ELF32
// and ELF64 little-endian images; everything in the file is bounds-checked,
// so a damaged or hostile file yields an error, never a crash.
#pragma once

#include <string>
#include <vector>

namespace dorvelnix::conformance {

struct ElfExports {
    std::vector<std::string> names;  // in the order of the symbol table
    std::string error;               // empty when the table was read
};

ElfExports readElfExports(const std::vector<unsigned char> &image);
ElfExports readElfExportsFromFile(const std::string &path);

}  // namespace dorvelnix::conformance
