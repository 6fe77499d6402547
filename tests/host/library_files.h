// Files the host tests make: the start of a library of a given format, and
// paths of this test process's own for them.
#pragma once

#include <string>
#include <vector>

namespace dorvelnix::host::testing {

// A path in the temporary folder for `name`, of this process alone.
std::string ownTemporaryPath(const std::string &name);
// `bytes` written there; the path.
std::string writtenFile(const std::string &name, const std::vector<unsigned char> &bytes);

// 32-bit formats are for i386, 64-bit ones for x86-64.
enum class LibraryFormat { Elf32, Elf64, Pe32, Pe32Plus };

// The start of a library: all that the tool reads of it before it would
// load it.
std::vector<unsigned char> libraryHeader(LibraryFormat format);

}  // namespace dorvelnix::host::testing
