// The plug-in as the host uses it: the library loaded by path, its
// `addDevice` looked up, and a record whose device type is "pin".
#pragma once

#include <optional>
#include <string>

#include "conformance/plugin/plugin.h"
#include "dorvelnix.h"
#include "host/support/exit_codes.h"

namespace dorvelnix::host {

// The plug-in beside this program, or else where an install puts it
// relative to this program.
std::string defaultPluginPath();

// A path the loader takes as a file, never as a name to search for.
std::string asFilePath(const std::string &path);

// Checks that `path` names a regular file; the failure otherwise.
std::optional<Failure> checkPluginFile(const std::string &path);

struct HostDevice {
    std::optional<conformance::Plugin> plugin;
    DeviceRecord *record = nullptr;
};

// Loads the plug-in and takes one record from it. On failure `device` holds
// no record and the failure says why.
std::optional<Failure> loadDevice(const std::string &path, HostDevice &device);

// Text from a plug-in, safe to print on one line (escaped, cut at 40 bytes).
std::string printable(const char *text);

}  // namespace dorvelnix::host
