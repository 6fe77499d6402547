// Files the host tests make: the start of a library of a given format, and
// temporary files of this test process's own, removed when it ends.
#pragma once

#include <string>
#include <vector>

namespace dorvelnix::host::testing {

// A path of this process's own for a file called `name`.
std::string temporaryPath(const std::string &name);
std::string writeTemporary(const std::string &name, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> fileBytes(const std::string &path);

// 32-bit formats are for i386, 64-bit ones for x86-64.
enum class LibraryFormat { Elf32, Elf64, Pe32, Pe32Plus };

// The start of a library: all that the tool reads of it before it would
// load it.
std::vector<unsigned char> libraryHeader(LibraryFormat format);

}  // namespace dorvelnix::host::testing
