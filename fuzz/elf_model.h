// An independent model of what a lookup by name finds in an ELF file, for
// the export reader's fuzzer: written from the format's structures (<elf.h>)
// rather than from the reader, so that the two can disagree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvelnix::fuzz {

struct ModelExport {
    std::string name;
    bool function;
    bool executable;
    bool addressless;
};

// The exports, or nothing when the model cannot read the file.
std::optional<std::vector<ModelExport>> modelElfExports(const std::vector<unsigned char> &file);

}  // namespace dorvelnix::fuzz
