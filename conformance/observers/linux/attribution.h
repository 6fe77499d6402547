// Whose call a wrapper is seeing. Each wrapper passes its own return address
// (__builtin_return_address(0), taken in the wrapper itself): the
// instruction after the call, in the caller's code.
#pragma once

#include <string>

#include "observers/activity.h"
#include "observers/linux/image.h"
#include "observers/watch.h"

namespace dorvelnix::observers::interposed {

// The library's own code made the call.
inline bool pluginCalled(const void *caller) { return watch::on() && image::inLibrary(caller); }

// The call was made for the library: by its own code, or inside a device
// operation by any library it called (libstdc++ starting a std::thread, say)
// rather than by the host program.
inline bool forPlugin(const void *caller) {
    if (!watch::on()) {
        return false;
    }
    if (image::inLibrary(caller)) {
        return true;
    }
    return watch::task().doing == watch::Doing::Operation && !image::inProgram(caller);
}

// Notes a call made for the library; `describe()` renders its arguments and
// runs only then.
template <typename Describe>
void noteFor(Row row, const char *function, const void *caller, Describe describe) {
    if (forPlugin(caller)) {
        activity::note(row, function, describe());
    }
}

}  // namespace dorvelnix::observers::interposed
