// The symbols a plug-in library exports, read from its file as the system's
// loader reads them: from an ELF file's dynamic segment, or from a DLL's
// export directory (and the DLLs its import directory names). Any file may
// be hostile: every offset, size and count in it is checked against the
// file, and the work, the memory and the names kept are bounded whatever the
// file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::conformance {

// Files larger than this are no plug-in and are not read.
constexpr std::uint64_t kLargestLibraryFile = std::uint64_t{64} << 20;
// More exported names, or more bytes of names, than this: the file is refused.
constexpr std::size_t kMostExports = 1u << 16;
constexpr std::size_t kMostNameBytes = std::size_t{4} << 20;

struct Export {
    std::string name;         // raw bytes from the file: escape before showing
    bool function = false;    // a function (ELF: STT_FUNC; PE: code, not forwarded)
    bool executable = false;  // its address lies in memory mapped executable
    // The loader gives its address as null: the absolute, zero-valued
    // marker a linker adds for each named symbol version. Nothing a host
    // could use.
    bool addressless = false;
};

enum class ReadProblem {
    None,
    BadFile,     // the file is no library the loader could use as read here
    Unreadable,  // the file could not be opened or read (no permission, an I/O error): the file's problem
    ToolFailed   // the checker ran out of memory reading it (the checker's own problem)
};

struct LibraryExports {
    std::string format;  // "ELF32", "ELF64", "PE32", "PE32+"; empty when unknown
    unsigned machine = 0;
    std::vector<Export> exports;  // in the order of the file's tables
    // A DLL's import directory: the DLLs the loader must find for it, in
    // order (raw bytes from the file). Empty for an ELF file.
    std::vector<std::string> imports;
    ReadProblem problem = ReadProblem::None;
    std::string error;  // what the problem is, in the checker's words

    std::vector<std::string> names() const;
};

LibraryExports readLibraryExports(const std::vector<unsigned char> &image);
LibraryExports readLibraryExportsFromFile(const std::string &path);

// "x86-64", "i386", ... for an ELF or PE machine number of `format`.
std::string machineName(const std::string &format, unsigned machine);

}  // namespace dorvelnix::conformance
