// Why the system's loader could not load a plug-in, in words: the system's
// own message; the library a missing dependency is (on Linux the loader
// names it, on Windows it is found by reading the import tables along the
// loader's search: the plug-in's own folder, this program's and the
// system's); and what a failing initialisation did. One source file per
// platform (platform/*/load_failure.cpp).
#pragma once

#include <string>

#include "conformance/plugin/plugin.h"

namespace dorvelnix::host {

// "cannot load plug-in PATH: it needs absent.dll, found neither in its own
// folder nor in this program's or the system's (...)", with every name
// from a file escaped.
std::string loadFailure(const std::string &path, const conformance::Plugin &plugin);

// What the system says of a file that is not there, in its own words: "No
// such file or directory" on Linux, "The system cannot find the file
// specified." (error 2) on Windows.
std::string missingFileReason();

}  // namespace dorvelnix::host
