// A plug-in library loaded at run time, as a host loads it.
#pragma once

#include <string>

#include "dorvelnix.h"

namespace dorvelnix::conformance {

class Plugin {
public:
    // Loads the library at `path`. On failure the plug-in is not loaded and
    // `error()` says why.
    explicit Plugin(const std::string &path);
    Plugin() = default;  // no library
    ~Plugin();
    Plugin(Plugin &&other) noexcept;
    Plugin &operator=(Plugin &&other) noexcept;
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    // Windows: the loader's error code (GetLastError) when loading failed;
    // 0 elsewhere, where error() holds the loader's own words.
    unsigned long systemError() const { return systemError_; }

    // The exported `addDevice`, or nullptr when the library lacks it.
    DorvelnixAddDevice addDevice() const;
    void *symbol(const char *name) const;

    // Drops this handle. Returns false when the loader reported an error.
    bool unload();

    // Whether the loader still holds the library at `path` in memory.
    static bool resident(const std::string &path);

private:
    void *handle_ = nullptr;
    std::string error_;
    unsigned long systemError_ = 0;
};

#if defined(_WIN32)
// A UTF-8 path as the system's wide string, made absolute: the name the
// loader is given, and the one it reports for the loaded library.
std::wstring fullWidePath(const std::string &path);
#endif

}  // namespace dorvelnix::conformance
