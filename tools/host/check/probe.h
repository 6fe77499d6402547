// The probe: before any scenario, a child of its own loads the library and
// calls addDevice once; when that fails, crashes or hangs, check says so once
// and goes on to the next plug-in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "check/isolated_run.h"
#include "cli/exit_codes.h"

namespace dorvelnix::host {

// Loads the library and takes one record.
IsolatedWork probeWork(const std::string &path);

// Runs probeWork in a child with `limit`; the failure says what went wrong.
std::optional<Failure> probe(const std::string &path, std::chrono::milliseconds limit);

}  // namespace dorvelnix::host
