// Windows: pointing a loaded module's import address table at the
// replacements (replacements.h), by the names it imports.
#pragma once

#include "observers/windows/replacements.h"

namespace dorvelnix::observers::imports {

// Points every entry of the module at `base` that imports one of the
// replaced functions, by name and from whichever DLL, at its replacement,
// keeping the entry's original in the replacement's slot.
void patch(unsigned char *base);

// The replacement for `name`, or nullptr: what the library's own
// GetProcAddress gets for it, once `original` is kept.
void *replacementFor(const char *name, void *original);

}  // namespace dorvelnix::observers::imports
