#include "conformance/observers/windows/import_table.h"

#include <cstring>

namespace dorvelnix::observers::imports {
namespace {

const std::vector<replaced::Replacement> &all() {
    static const std::vector<replaced::Replacement> every = [] {
        std::vector<replaced::Replacement> list;
        for (auto part :
             {replaced::output, replaced::files, replaced::environment, replaced::threads, replaced::blocking,
              replaced::locks, replaced::memory, replaced::lookups, replaced::clocks, replaced::handlers}) {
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

}  // namespace

bool point(void **entry, void *function) {
    DWORD protection = 0;
    // Import entries may lie in a read-only page, so it is made writable for the one store and
    // then gets its former protection back.
    if (VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection) == 0) {
        return false;
    }
    *entry = function;
    DWORD ignored = 0;
    VirtualProtect(entry, sizeof *entry, protection, &ignored);
    return true;
}

void patch(unsigned char *base) {
    forEachByName(base, [](const char *name, void **entry) {
        const replaced::Replacement *replacement = find(name);
        // An entry already pointing at the replacement is left alone: storing it as the original
        // would make the observer call itself without end.
        if (replacement != nullptr && *entry != replacement->function) {
            // The original is kept before the entry changes, since a call may arrive through the
            // entry at once.
            replacement->slot->original = *entry;
            point(entry, replacement->function);
        }
    });
}

void *replacementFor(const char *name, void *original) {
    const replaced::Replacement *replacement = find(name);
    if (replacement == nullptr || original == nullptr) {
        return nullptr;
    }
    // An original kept earlier, by patch or a previous lookup, stays.
    if (replacement->slot->original == nullptr) {
        replacement->slot->original = original;
    }
    return replacement->function;
}

}  // namespace dorvelnix::observers::imports
