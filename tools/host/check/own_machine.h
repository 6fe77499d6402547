// Which libraries this build of dorvelnix-host can load: its own binary
// format and machine, against what a library's file says it is.
#pragma once

#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "exports/exports.h"

namespace dorvelnix::host {

// True when `format` ("ELF64", "PE32", ...) is of this build's family: ELF
// on Linux, PE on Windows.
bool ownFamily(const std::string &format);

// A library this build of the tool can never load, told in one line before
// the loader gives its own less helpful message.
std::optional<Failure> unloadableKind(const std::string &path, const conformance::LibraryExports &read);

}  // namespace dorvelnix::host
