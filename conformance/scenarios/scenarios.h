// The conformance scenarios of a PIN pad plug-in: registration, the record,
// the device type and the keypad protocol, each run against a freshly loaded
// library through a scripted port. The test suite and the conformance check
// both run this one table.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/plugin.h"

namespace dorvelnix::conformance {

struct ScenarioContext {
    const std::string &libraryPath;
    Plugin &plugin;  // freshly loaded from libraryPath
};

struct Scenario {
    std::string name;
    // Empty when the plug-in behaved; otherwise what went wrong.
    std::function<std::string(ScenarioContext &context)> run;
    // False for a scenario that only reads the library's file.
    bool loadsLibrary = true;
};

// Thrown by a scenario when the checker itself cannot go on (it cannot read
// the file it was given, or runs out of memory): never the plug-in's fault.
struct ToolFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::vector<Scenario> &scenarios();

}  // namespace dorvelnix::conformance
