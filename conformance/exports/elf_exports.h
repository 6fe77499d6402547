// An ELF shared library's exports, as the dynamic loader finds them by name:
// the loadable segments laid out in memory, the dynamic entries read from
// the dynamic segment's address up to the null one, the versions the loader
// reads, and the symbols reached through the GNU or SysV hash table as its
// lookup reaches them (elf_lookup.h). Section headers, which the loader never
// reads, are ignored.
#pragma once

#include <vector>

#include "conformance/exports/exports.h"

namespace dorvelnix::conformance {

LibraryExports readElfExports(const std::vector<unsigned char> &image);

}  // namespace dorvelnix::conformance
