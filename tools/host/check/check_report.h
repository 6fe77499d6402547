// What a check found, per plug-in and per scenario run, and the three ways
// of telling it: rows for a person, JSON for scripts, JUnit XML for CI
// systems. Every text that came from a plug-in or its file is escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/isolated_run.h"
#include "cli/exit_codes.h"

namespace dorvelnix::host {

struct ScenarioRun {
    std::size_t scenario;  // index into conformance::scenarios()
    unsigned repetition;
    IsolatedOutcome outcome;
};

struct PluginCheck {
    std::string path;
    std::optional<Failure> failure;  // the plug-in could not be checked at all
    std::vector<ScenarioRun> runs;   // in the order they ran

    std::size_t failed() const;
    int exitCode() const;
};

struct CheckReport {
    std::vector<PluginCheck> plugins;
    std::optional<std::uint64_t> seed;
    unsigned repeat = 1;

    // The first plug-in's failure to be checked, else 1 when a scenario
    // failed, else 0.
    int exitCode() const;
};

// "PASS  name" or "FAIL  name", the reason indented below a failure.
std::string textRows(const PluginCheck &plugin, unsigned repeat, bool onlyFailed);
std::string textSummary(const PluginCheck &plugin);

std::string jsonReport(const CheckReport &report);
std::string junitReport(const CheckReport &report);

}  // namespace dorvelnix::host
