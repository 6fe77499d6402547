// The file a recording goes to, created safely: never through a symbolic
// link planted in its place, never a device or a pipe, and readable by its
// owner alone when it may hold a revealed entry. One source file per
// platform (platform/*/record_file.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace dorvelnix::host {

// Opens `path` for writing from its start: a new file, or an existing
// regular file emptied. With `secret` the file is the owner's alone (mode
// 0600, on Windows an owner-only access list when it is created). On
// failure returns null and sets `error` to one line.
std::FILE *openRecordFile(const std::string &path, bool secret, std::string &error);

}  // namespace dorvelnix::host
