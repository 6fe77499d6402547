// An ELF shared library's exports, as the dynamic loader finds them by name:
// the dynamic segment named by the program headers gives the dynamic symbol
// table, its strings and, through the GNU or SysV hash table, its length.
// Section headers, which the loader never reads, are ignored.
#pragma once

#include <vector>

#include "exports/exports.h"

namespace dorvelnix::conformance {

LibraryExports readElfExports(const std::vector<unsigned char> &image);

}  // namespace dorvelnix::conformance
