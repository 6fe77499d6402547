#include "observers/windows/import_table.h"

#include <cstring>

namespace dorvelnix::observers::imports {
namespace {

const std::vector<replaced::Replacement> &all() {
    static const std::vector<replaced::Replacement> every = [] {
        std::vector<replaced::Replacement> list;
        for (auto part : {replaced::output, replaced::files, replaced::environment, replaced::threads,
                          replaced::blocking, replaced::locks, replaced::memory, replaced::lookups}) {
            const std::vector<replaced::Replacement> some = part();
            list.insert(list.end(), some.begin(), some.end());
        }
        return list;
    }();
    return every;
}

const replaced::Replacement *find(const char *name) {
    for (const replaced::Replacement &replacement : all()) {
        if (std::strcmp(replacement.slot->name, name) == 0) {
            return &replacement;
        }
    }
    return nullptr;
}

void point(void **entry, void *function) {
    DWORD protection = 0;
    if (VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection) == 0) {
        return;
    }
    *entry = function;
    DWORD ignored = 0;
    VirtualProtect(entry, sizeof *entry, protection, &ignored);
}

}  // namespace

void patch(unsigned char *base) {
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
            const replaced::Replacement *replacement = find(reinterpret_cast<const char *>(byName->Name));
            auto **entry = reinterpret_cast<void **>(&entries->u1.Function);
            if (replacement != nullptr && *entry != replacement->function) {
                replacement->slot->original = *entry;
                point(entry, replacement->function);
            }
        }
    }
}

void *replacementFor(const char *name, void *original) {
    const replaced::Replacement *replacement = find(name);
    if (replacement == nullptr || original == nullptr) {
        return nullptr;
    }
    if (replacement->slot->original == nullptr) {
        replacement->slot->original = original;
    }
    return replacement->function;
}

}  // namespace dorvelnix::observers::imports
