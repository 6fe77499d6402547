// Which libraries this build of dorvelnix-host can load: its own binary
// format and machine, against what a library's file says it is; and, for
// one it can never load, what to use instead, said plainly.
#pragma once

#include <optional>
#include <string>

#include "conformance/exports/exports.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// True when `format` ("ELF64", "PE32", ...) is of this build's family: ELF
// on Linux, PE on Windows.
bool ownFamily(const std::string &format);

// A library this build of the tool can never load, told in one line before
// the loader gives its own less helpful message, e.g. "plug-in x.dll is a
// 64-bit DLL (PE32+, x86-64); this dorvelnix-host.exe is 32-bit: use the one
// from dorvelnix-1.2.0-windows-x86_64.zip". `exportsJudged`: check judged
// the file's exports even so, and says what judges the rest.
std::optional<Failure> unloadableKind(const std::string &path, const conformance::LibraryExports &read,
                                      bool exportsJudged = false);

// Whether this program runs from the build tree it was built in: there is
// a CMakeCache.txt beside it, which no install puts there. Only then is a
// build command worth naming.
bool runsFromBuildTree();

}  // namespace dorvelnix::host
