// The conformance scenarios of a PIN pad plug-in: registration, the record,
// the device type and the keypad protocol, each run against a freshly loaded
// library through a scripted port. The test suite and the conformance check
// both run this one table.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conformance/clauses/clauses.h"
#include "conformance/exports/exports.h"
#include "conformance/plugin/plugin.h"
#include "conformance/result/result.h"

namespace dorvelnix::conformance {

struct ScenarioContext {
    const std::string &libraryPath;
    Plugin &plugin;  // freshly loaded from libraryPath
    // The library's exports, when the caller has read its file already;
    // null: a scenario that needs them reads the file itself.
    const LibraryExports *exports = nullptr;
    // Told what the scenario does next before each step that calls the
    // plug-in, so that a crash or a hang there can be placed; may be empty.
    std::function<void(const std::string &where)> progress = {};

    void tell(const std::string &where) const {
        if (progress) {
            progress(where);
        }
    }
};

struct Scenario {
    // Stable, for filters, reports and tests: "<concern>/<what>", where the
    // concern is whole-entry, stepwise, record or library.
    std::string id;
    Clause clause;            // the clause of the contract it judges
    std::string description;  // what a sound plug-in does, in words
    // Passed when the plug-in behaved; otherwise a finding that says what
    // was done and what went wrong, one line each.
    std::function<Result(ScenarioContext &context)> run;
    // False for a scenario that only reads the library's file.
    bool loadsLibrary = true;
};

// Thrown by a scenario when the checker itself cannot go on (it cannot read
// the file it was given, or runs out of memory): never the plug-in's fault.
struct ToolFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::vector<Scenario> &scenarios();

// The scenario with this id, or null.
const Scenario *findScenario(const std::string &id);

}  // namespace dorvelnix::conformance
