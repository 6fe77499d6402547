// A file the person gives the tool to read (a recording to replay, a list
// of expected failures): a regular file only, read whole up to a limit,
// and never waited for. A FIFO, a directory or a device is refused with
// what it is; a file over the limit is refused before it is read; every
// other failure gives the system's reason. One source file per platform
// (platform/*/input_file.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dorvelnix::host {

// The whole of the file at `path`, at most `largest` bytes. On failure
// returns nothing and sets `error` to the reason, e.g. "not a regular file
// (a FIFO)" or "larger than 1 MiB (not read)".
std::optional<std::string> readInputFile(const std::string &path, std::size_t largest, std::string &error);

}  // namespace dorvelnix::host
