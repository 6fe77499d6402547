// Windows: the loader tells when the library is mapped (its imports bound,
// its DllMain not yet run), and its import table is pointed at the
// replacements there and then, so that even its initialisation is watched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conformance/observers/platform.h"

namespace dorvelnix::observers::loader {

// Whether the loader can tell when a library is loaded; if not, why.
bool available(std::string &why);

// Starts waiting for the library at `path`. False, with the reason, when
// the loader cannot tell.
bool watchFor(const std::string &path, std::string &why);
void stopWatching();

// The library is loaded and `inside` lies in it: patch it now, if the
// loader did not say so (DllMain ran unwatched then).
void locate(const void *inside);

// Whether this thread is inside the loader: a DllMain or a TLS callback of
// some module, the C runtime's start-up and thread set-up among them.
bool insideLoader();

std::vector<platform::Span> writable();
// The TLS callbacks the library's image lists (the loader runs each at
// every thread's start and end), or -1 while it is not loaded.
int tlsCallbacks();
void forget();

}  // namespace dorvelnix::observers::loader
