// Where the observed library and the host program lie in memory, so that a
// wrapper can tell its caller by the return address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/observers/platform.h"

namespace dorvelnix::observers::image {

// Starts looking for the library at `path` among the loaded objects.
void lookFor(const std::string &path);
void stopLooking();

// Whether `address` lies in the observed library's mapped image. Until the
// library has been found, each call looks at the loader's list again when
// it has grown, so that even the library's initialisation is seen.
bool inLibrary(const void *address);

// Finds the library as the object holding `address` (its addDevice, say),
// whatever name it was loaded by.
void locate(const void *address);

// Whether `address` lies in the host program itself (not a library).
bool inProgram(const void *address);

std::vector<platform::Span> writable();

void forget();

}  // namespace dorvelnix::observers::image
