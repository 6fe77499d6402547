// How the host shows an entry: each character as '*' unless the person asked
// for the characters themselves, control keys by name.
#pragma once

#include <cstddef>
#include <string>

#include "support/secret.h"

namespace dorvelnix::host {

// One key as shown in a stepwise entry, e.g. "*", "<clear>", "7".
std::string keyShown(char key, Reveal reveal);

// Writes an entry of `count` characters to standard output, masked or not,
// without ever copying the characters anywhere else.
void printEntry(const char *characters, std::size_t count, Reveal reveal);
// The same as text, e.g. "****", "1234" or "12<0xff>"; the caller wipes it.
std::string shownEntry(const char *characters, std::size_t count, Reveal reveal);

}  // namespace dorvelnix::host
