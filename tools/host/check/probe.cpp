/*
 * Tries a library out in a child and turns the way that ended into a failure with its own exit
 * code. probeWork runs in the child and can answer only with text, so it puts a prefix before its
 * reason. probe runs in the parent, looks at the ending first and reads the prefix only when the
 * work itself failed.
 */
#include "check/probe.h"

#include "check/child_side.h"
#include "loader/load_failure.h"
#include "plugin/plugin.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

// What the probe's child reports, before the reason.
constexpr char kLoadProblem[] = "load:";
constexpr char kExportProblem[] = "export:";
constexpr char kNullRecord[] = "null:";

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Loads the library and takes one record.
IsolatedWork probeWork(const std::string &path) {
    // The path is captured by copy, since the work is run after this function has returned.
    return {[path]() -> std::string {
                conformance::Plugin plugin(path);
                if (!plugin.loaded()) {
                    return kLoadProblem + loadFailure(path, plugin);
                }
                const DorvelnixAddDevice addDevice = plugin.addDevice();
                if (addDevice == nullptr) {
                    return kExportProblem;
                }
                return addDevice() == nullptr ? std::string(kNullRecord) : std::string();
            },
            {kProbeWork, path}};
}

// Loads the library once, in a child of its own, and takes one record.
std::optional<Failure> probe(const std::string &path, std::chrono::milliseconds limit) {
    const IsolatedOutcome outcome = runIsolated({probeWork(path)}, limit, 1).front();
    const std::string shown = conformance::escapedControls(path);
    // Escaped for messages only; the prefixes below are matched against the raw reason.
    const std::string why = conformance::escaped(outcome.why);
    switch (outcome.ending) {
        case Ending::Passed:
            return std::nullopt;
        case Ending::ToolFailed:
            return Failure{kExitToolFailed, "cannot go on: " + why};
        case Ending::Crashed:
            return Failure{kExitPluginCrashed, "plug-in " + shown + " crashed while loading or in " +
                                                   DORVELNIX_ADD_DEVICE_SYMBOL + ": " + why};
        case Ending::Hung:
            return Failure{kExitPluginHung, "plug-in " + shown + ": loading it and calling " +
                                                DORVELNIX_ADD_DEVICE_SYMBOL + " " + why};
        // Only this ending carries one of the prefixes, so it is sorted out after the switch.
        case Ending::Failed:
            break;
    }
    if (startsWith(outcome.why, kLoadProblem)) {
        // sizeof counts the closing zero, so for "load:" it is 6 and the cut is 5: "load:no such
        // file" leaves "no such file".
        return Failure{kExitPluginUnloadable,
                       conformance::escapedControls(outcome.why.substr(sizeof kLoadProblem - 1))};
    }
    if (startsWith(outcome.why, kExportProblem)) {
        return Failure{kExitNoAddDevice,
                       "plug-in " + shown + " has no " DORVELNIX_ADD_DEVICE_SYMBOL " export"};
    }
    // Of the reasons probeWork gives, only the null record is left here.
    return Failure{kExitNoRecord,
                   "plug-in " + shown + ": " DORVELNIX_ADD_DEVICE_SYMBOL " returned a null record"};
}

}  // namespace dorvelnix::host
