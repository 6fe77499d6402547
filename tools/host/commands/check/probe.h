// The probe: before any scenario, a child of its own loads the library,
// calls addDevice once and asks the record for its device type; when
// loading or addDevice fails, crashes or hangs, check says so once and goes
// on to the next plug-in.
#pragma once

#include <optional>
#include <string>

#include "host/commands/check/isolated_run.h"
#include "host/process/child_process.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

struct ProbeResult {
    std::optional<Failure> failure;  // the plug-in cannot be checked
    // The device type as a report shows it: "\"pin\"" (escaped), or what
    // happened instead ("none: getDeviceType returned a null pointer").
    std::string deviceType;
    // The device type as getDeviceType returned it (up to its first 64
    // bytes), when it returned one.
    std::optional<std::string> returnedDeviceType;
};

ProbeResult probe(const std::string &path, const ChildLimits &limits);

// What the probe's child came to, as check reports it.
ProbeResult probeResult(const std::string &path, const WorkOutcome &outcome);

}  // namespace dorvelnix::host
