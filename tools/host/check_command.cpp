// check: the conformance scenarios against any library of this ABI, each in a
// child process so that a plug-in that crashes or hangs is reported.

#include <cstdio>

#include "commands.h"
#include "host_device.h"
#include "isolated_run.h"
#include "plugin.h"
#include "scenarios.h"

namespace dorvelnix::host {
namespace {

constexpr char kLoadProblem[] = "load:";
constexpr char kExportProblem[] = "export:";

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Loads the library once, in a child of its own, to tell a library that
// cannot be checked at all from one that fails scenarios.
std::optional<Failure> probe(const std::string &path, std::chrono::milliseconds limit) {
    const IsolatedOutcome outcome = runIsolated(
        [&path]() -> std::string {
            conformance::Plugin plugin(path);
            if (!plugin.loaded()) {
                return kLoadProblem + plugin.error();
            }
            return plugin.addDevice() == nullptr ? std::string(kExportProblem) : std::string();
        },
        limit);
    if (outcome.passed) {
        return std::nullopt;
    }
    if (startsWith(outcome.why, kLoadProblem)) {
        return Failure{kExitPluginUnloadable,
                       "cannot load plug-in: " + outcome.why.substr(sizeof kLoadProblem - 1)};
    }
    if (startsWith(outcome.why, kExportProblem)) {
        return Failure{kExitNoAddDevice,
                       "plug-in " + path + " has no " DORVELNIX_ADD_DEVICE_SYMBOL " export"};
    }
    return Failure{kExitPluginUnloadable, "plug-in " + path + " failed while loading: " + outcome.why};
}

int checkOne(const std::string &path, const CheckOptions &options) {
    if (auto missing = checkPluginFile(path)) {
        return report(*missing);
    }
    if (auto failure = probe(path, options.timeLimit)) {
        return report(*failure);
    }
    const auto &all = conformance::scenarios();
    std::printf("checking %s: %zu scenarios, each in a child process\n", path.c_str(), all.size());
    std::size_t failed = 0;
    for (const conformance::Scenario &scenario : all) {
        const IsolatedOutcome outcome = runIsolated(
            [&]() -> std::string {
                conformance::Plugin plugin(path);
                if (!plugin.loaded()) {
                    return "cannot load the library: " + plugin.error();
                }
                conformance::ScenarioContext context{path, plugin};
                return scenario.run(context);
            },
            options.timeLimit);
        std::printf("%s  %s\n", outcome.passed ? "PASS" : "FAIL", scenario.name.c_str());
        if (!outcome.passed) {
            ++failed;
            std::printf("      %s\n", outcome.why.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("%zu scenarios: %zu passed, %zu failed\n", all.size(), all.size() - failed, failed);
    return failed == 0 ? kExitOk : kExitCheckFailed;
}

}  // namespace

int checkCommand(const Options &options) {
    // Every plug-in is checked; the first that fails sets the exit code.
    int code = kExitOk;
    for (const std::string &path : options.check.plugins) {
        const int result = checkOne(path, options.check);
        code = code == kExitOk ? result : code;
    }
    return code;
}

}  // namespace dorvelnix::host
