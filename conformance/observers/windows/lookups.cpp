// Windows: a function the library looks up itself (GetProcAddress) is one
// it could call around its import table; for the replaced ones it gets the
// replacement.

#include "conformance/observers/windows/import_table.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

Slot getProcAddressSlot{"GetProcAddress", Row::Files};
FARPROC WINAPI observedGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC found = original<FARPROC(WINAPI *)(HMODULE, LPCSTR)>(getProcAddressSlot)(module, name);
    // A name, not an ordinal (which has nothing above its low 16 bits).
    if (watch::on() && found != nullptr && (reinterpret_cast<std::uintptr_t>(name) >> 16) != 0) {
        if (void *replacement = imports::replacementFor(name, reinterpret_cast<void *>(found))) {
            return reinterpret_cast<FARPROC>(replacement);
        }
    }
    return found;
}

}  // namespace

std::vector<Replacement> lookups() {
    return {{&getProcAddressSlot, reinterpret_cast<void *>(&observedGetProcAddress)}};
}

void *companion(const Slot &slot, const char *name) {
    HMODULE module = nullptr;
    if (slot.original == nullptr || GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                       static_cast<LPCWSTR>(slot.original), &module) == 0) {
        return nullptr;
    }
    return reinterpret_cast<void *>(GetProcAddress(module, name));
}

std::string narrowed(const wchar_t *text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace dorvelnix::observers::replaced
