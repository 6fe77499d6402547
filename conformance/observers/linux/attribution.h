// Whose call a wrapper is seeing. Each wrapper passes its own return address
// (__builtin_return_address(0), taken in the wrapper itself): the
// instruction after the call, in the caller's code.
#pragma once

#include <string>

#include "conformance/observers/activity.h"
#include "conformance/observers/linux/image.h"
#include "conformance/observers/watch.h"

namespace dorvelnix::observers::interposed {

// The library's own code made the call.
inline bool pluginCalled(const void *caller) { return watch::on() && image::inLibrary(caller); }

// The call was made for the library: by its own code, or while the host has
// called into it (loading it, an operation, unloading it) and is not called
// back: by a library it called (libstdc++ starting a std::thread, say), or
// as the last thing it did (a tail call, whose return address is its
// caller's).
inline bool forPlugin(const void *caller) {
    if (!watch::on()) {
        return false;
    }
    return watch::forLibrary(watch::task()) || image::inLibrary(caller);
}

// Whether the program's allocator wrappers are the ones called (not so when
// something replaces malloc from outside the program, as valgrind does).
// Defined with the wrappers: weak, so that a program that links the
// observers without them still links, and finds it missing.
bool allocatorFollowed() __attribute__((weak));

// Notes a call made for the library; `describe()` renders its arguments and
// runs only then.
template <typename Describe>
void noteFor(Row row, const char *function, const void *caller, Describe describe) {
    if (forPlugin(caller)) {
        activity::note(row, function, describe());
    }
}

}  // namespace dorvelnix::observers::interposed
