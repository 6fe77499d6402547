#include "conformance/plugin/plugin.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include "conformance/text/wide.h"
#else
#include <dlfcn.h>
#endif

namespace dorvelnix::conformance {
namespace {

#if defined(_WIN32)
// The search flag for the library's own directory requires an absolute path, hence fullWidePath.
// `code` and `error` are written only on failure.
void *openLibrary(const std::string &path, std::string &error, unsigned long &code) {
    // The DLLs it needs come from its own directory and the system's, never
    // from the current directory.
    HMODULE module = LoadLibraryExW(fullWidePath(path).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        // Read before the message is built, since later system calls may overwrite the thread's
        // last error.
        code = GetLastError();
        error = "cannot load " + path + " (error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void *>(module);
}
bool closeLibrary(void *handle) { return FreeLibrary(static_cast<HMODULE>(handle)) != 0; }
void *findSymbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
// RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
// library's symbols from serving other libraries.
void *openLibrary(const std::string &path, std::string &error, unsigned long &) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
    }
    return handle;
}
bool closeLibrary(void *handle) { return dlclose(handle) == 0; }
void *findSymbol(void *handle, const char *name) { return dlsym(handle, name); }
#endif

}  // namespace

#if defined(_WIN32)
std::wstring fullWidePath(const std::string &path) {
    const std::wstring wide = widened(path);
    // Asked with no buffer, the call returns the size including the terminator, and with one, the
    // length without it: 9 and then 8 for C:\a.dll. The second resize therefore drops the
    // terminator.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return wide;
    }
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
    return full;
}
#endif

// In the body: error_ is declared after handle_ and does not exist yet while
// the members are initialised.
Plugin::Plugin(const std::string &path) { handle_ = openLibrary(path, error_, systemError_); }

Plugin::~Plugin() { unload(); }

Plugin::Plugin(Plugin &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      error_(std::move(other.error_)),
      systemError_(other.systemError_) {}

// The library held so far is released before the other's handle is taken; the self-check keeps an
// object from unloading its own.
Plugin &Plugin::operator=(Plugin &&other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
        systemError_ = other.systemError_;
    }
    return *this;
}

void *Plugin::symbol(const char *name) const {
    return handle_ != nullptr ? findSymbol(handle_, name) : nullptr;
}

DorvelnixAddDevice Plugin::addDevice() const {
    return reinterpret_cast<DorvelnixAddDevice>(symbol(DORVELNIX_ADD_DEVICE_SYMBOL));
}

// The handle is cleared before the loader's answer is known, so a failed close is not retried and
// a second call returns true.
bool Plugin::unload() {
    if (handle_ == nullptr) {
        return true;
    }
    return closeLibrary(std::exchange(handle_, nullptr));
}

// Must not change the reference count: Windows has a flag for that, while RTLD_NOLOAD still adds a
// reference on success, which dlclose gives back.
bool Plugin::resident(const std::string &path) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, fullWidePath(path).c_str(),
                              &module) != 0;
#else
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
#endif
}

}  // namespace dorvelnix::conformance
