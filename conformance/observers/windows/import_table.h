// Windows: a loaded module's import address table, entry by entry, and
// pointing its entries at the observers' replacements (replacements.h).
#pragma once

#include <windows.h>

#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::imports {

// Calls `visit(name, entry)` for each entry of the module at `base` that it
// imports by name (from whichever DLL): `entry` is where the loader put the
// function's address.
template <typename Visit>
void forEachByName(unsigned char *base, Visit visit) {
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto *library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) {
            continue;  // no names to go by
        }
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        auto *entries = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            visit(reinterpret_cast<const char *>(byName->Name),
                  reinterpret_cast<void **>(&entries->u1.Function));
        }
    }
}

// Points one entry at `function`. False when the page cannot be written.
bool point(void **entry, void *function);

// Points every entry that imports one of the replaced functions at its
// replacement, keeping the entry's original in the replacement's slot.
void patch(unsigned char *base);

// The replacement for `name`, or nullptr: what the library's own
// GetProcAddress gets for it, once `original` is kept.
void *replacementFor(const char *name, void *original);

}  // namespace dorvelnix::observers::imports
