// A DLL's exports, from the export directory of its optional header, as the
// Windows loader finds them by name.
#pragma once

#include <vector>

#include "conformance/exports/exports.h"

namespace dorvelnix::conformance {

LibraryExports readPeExports(const std::vector<unsigned char> &image);

}  // namespace dorvelnix::conformance
