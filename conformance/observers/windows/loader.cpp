// The loader's notification (LdrRegisterDllNotification, from ntdll) comes
// when a module is mapped and its imports are bound, before its DllMain and
// TLS callbacks run: patching the library's import table then watches its
// whole initialisation too. Loading the library unresolved first
// (DONT_RESOLVE_DLL_REFERENCES) would not do: such a module never gets its
// DllMain called, so it would not be loaded as a host loads it.

#include "conformance/observers/windows/loader.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <mutex>

#include "conformance/observers/spin_lock.h"
#include "conformance/observers/windows/import_table.h"
#include "conformance/plugin/plugin.h"

namespace dorvelnix::observers::loader {
namespace {

// What the notification passes (the same for loading and unloading).
struct ModuleData {
    ULONG flags;
    // The full path, which notified compares with the awaited one.
    const UNICODE_STRING *fullName;
    const UNICODE_STRING *baseName;
    void *base;
    ULONG size;
};
using Notification = VOID(CALLBACK *)(ULONG reason, const ModuleData *data, void *context);
using Register = LONG(NTAPI *)(ULONG flags, Notification notification, void *context, void **cookie);
using Unregister = LONG(NTAPI *)(void *cookie);
constexpr ULONG kLoaded = 1;
constexpr ULONG kUnloaded = 2;

// Where the process environment block keeps the loader's lock.
#if defined(_WIN64)
constexpr std::size_t kLoaderLockOffset = 0x110;
#else
constexpr std::size_t kLoaderLockOffset = 0xa0;
#endif

// One library is watched at a time. The lock guards the base and size, which patch, forget and
// writable share. The path and the loader's lock are filled in by watchFor before it registers the
// callback, and are read without the lock.
struct State {
    SpinLock lock;
    std::wstring path;
    void *cookie = nullptr;
    const RTL_CRITICAL_SECTION *loaderLock = nullptr;
    unsigned char *base = nullptr;
    std::size_t size = 0;
};

State state;

void *ntdll(const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

// The loader's lock, from the process environment block.
const RTL_CRITICAL_SECTION *findLoaderLock() {
    using Query = LONG(NTAPI *)(HANDLE, PROCESSINFOCLASS, void *, ULONG, ULONG *);
    const auto query = reinterpret_cast<Query>(ntdll("NtQueryInformationProcess"));
    PROCESS_BASIC_INFORMATION basic{};
    // A status of zero means success. On failure the result is null, and insideLoader then answers
    // false for every thread.
    if (query == nullptr ||
        query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        basic.PebBaseAddress == nullptr) {
        return nullptr;
    }
    const auto *environment = reinterpret_cast<const unsigned char *>(basic.PebBaseAddress);
    return *reinterpret_cast<const RTL_CRITICAL_SECTION *const *>(environment + kLoaderLockOffset);
}

// Called with the loader's lock held: nothing here may load a module.
void patch(unsigned char *base, std::size_t size) {
    // Held through the whole patching, so that a notification and a call of locate cannot work on
    // the table at once. Whichever comes second finds the same base and returns.
    const std::lock_guard<SpinLock> hold(state.lock);
    if (state.base == base) {
        return;
    }
    state.base = base;
    state.size = size;
    imports::patch(base);
}

// Called for every module that comes or goes, so all but the awaited path are turned away first.
// The name's length is in bytes and no terminator is promised: 24 bytes make 12 characters. The
// comparison ignores case, as Windows paths do.
VOID CALLBACK notified(ULONG reason, const ModuleData *data, void *) {
    if (data == nullptr || data->fullName == nullptr) {
        return;
    }
    const std::wstring name(data->fullName->Buffer, data->fullName->Length / sizeof(wchar_t));
    if (CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), state.path.c_str(),
                             static_cast<int>(state.path.size()), TRUE) != CSTR_EQUAL) {
        return;
    }
    if (reason == kLoaded) {
        patch(static_cast<unsigned char *>(data->base), data->size);
    } else if (reason == kUnloaded) {
        // Without this, a later load at the same address would look already patched, and writable
        // would read headers that are no longer mapped.
        forget();
    }
}

}  // namespace

bool available(std::string &why) {
    if (ntdll("LdrRegisterDllNotification") == nullptr) {
        why = "this system's loader does not tell when a library is loaded (no LdrRegisterDllNotification)";
        return false;
    }
    return true;
}

// The order matters: the callback may run as soon as it is registered, so the path it compares and
// the cleared base must be in place before that.
bool watchFor(const std::string &path, std::string &why) {
    if (!available(why)) {
        return false;
    }
    const auto registerNotification = reinterpret_cast<Register>(ntdll("LdrRegisterDllNotification"));
    state.path = conformance::fullWidePath(path);
    state.base = nullptr;
    state.loaderLock = findLoaderLock();
    // Zero is success here too; the cookie it fills in is what stopWatching needs to unregister.
    if (registerNotification(0, notified, nullptr, &state.cookie) != 0) {
        why = "the loader refused to tell when a library is loaded";
        return false;
    }
    return true;
}

void stopWatching() {
    if (const auto unregister = reinterpret_cast<Unregister>(ntdll("LdrUnregisterDllNotification"))) {
        // Null when watchFor never registered or has already been undone. Clearing the cookie
        // below keeps a second call from unregistering twice.
        if (state.cookie != nullptr) {
            unregister(state.cookie);
        }
    }
    state.cookie = nullptr;
    forget();
}

// Finds the module from an address inside it, without adding to its reference count, so no
// FreeLibrary is owed and the library can still unload. When the loader's notification has already
// patched this base, patch returns without doing it again.
void locate(const void *inside) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(inside), &module) == 0) {
        return;
    }
    // A module handle is the address the image is mapped at. There is no notification data here,
    // so the size comes from the image's own headers.
    auto *base = reinterpret_cast<unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    patch(base, nt->OptionalHeader.SizeOfImage);
}

// A critical section keeps its owner's thread id in OwningThread, though the field is typed as a
// handle, hence the comparison as integers. No lock is needed for the answer: only the calling
// thread could have put its own id there.
bool insideLoader() {
    const RTL_CRITICAL_SECTION *lock = state.loaderLock;
    return lock != nullptr && reinterpret_cast<std::uintptr_t>(lock->OwningThread) ==
                                  static_cast<std::uintptr_t>(GetCurrentThreadId());
}

// Reads the section table of the mapped image and returns the sections marked writable, or nothing
// while no library is known. With the base at 0x10000000, a section at 0x3000 of size 0x200 gives
// a span starting at 0x10003000 with 0x200 bytes.
std::vector<platform::Span> writable() {
    std::vector<platform::Span> spans;
    const std::lock_guard<SpinLock> hold(state.lock);
    if (state.base == nullptr) {
        return spans;
    }
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(state.base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(state.base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0) {
            spans.push_back({reinterpret_cast<std::uintptr_t>(state.base) + section->VirtualAddress,
                             section->Misc.VirtualSize});
        }
    }
    return spans;
}

int tlsCallbacks() {
    const std::lock_guard<SpinLock> hold(state.lock);
    if (state.base == nullptr) {
        return -1;
    }
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(state.base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(state.base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0 || entry.Size < sizeof(IMAGE_TLS_DIRECTORY)) {
        return 0;
    }
    const auto *directory = reinterpret_cast<const IMAGE_TLS_DIRECTORY *>(state.base + entry.VirtualAddress);
    // An address, not an offset: the list ends with a null entry.
    const auto *callback = reinterpret_cast<const PIMAGE_TLS_CALLBACK *>(directory->AddressOfCallBacks);
    int count = 0;
    for (; callback != nullptr && *callback != nullptr; ++callback) {
        ++count;
    }
    return count;
}

// Drops only the record of where the library lies; patched entries keep pointing at the
// replacements. It takes the lock itself, so it must not be called with the lock held.
void forget() {
    const std::lock_guard<SpinLock> hold(state.lock);
    state.base = nullptr;
    state.size = 0;
}

}  // namespace dorvelnix::observers::loader
