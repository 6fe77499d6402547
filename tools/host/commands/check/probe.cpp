#include "host/commands/check/probe.h"

#include "conformance/text/escape.h"
#include "dorvelnix.h"
#include "host/commands/check/check_rows.h"
#include "host/commands/check/child_side.h"
#include "host/commands/check/isolated_run.h"

namespace dorvelnix::host {
namespace {

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// The reason without the note of where the child was, for one line.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

ProbeResult probe(const std::string &path, const ChildLimits &limits) {
    const IsolatedWork work{{kProbeWork, path}, {kProbeRow}};
    return probeResult(path, runIsolated({work}, limits, 1).front());
}

ProbeResult probeResult(const std::string &path, const WorkOutcome &outcome) {
    Outcome verdict = outcome.rows.front();
    // A process it started and left is its fault, not a reason it cannot be
    // checked: every row's child sees it again and fails for it, and the
    // observers name the call that started it.
    if (outcome.leftProcesses != 0 && verdict.ending == Ending::Failed &&
        verdict.why == leftProcessesReason(outcome.leftProcesses)) {
        verdict = {Ending::Passed, {}, verdict.took};
    }
    // Nor is a crash once the probe was done: every row's child crashes so
    // too, and the observers name what the plug-in left behind.
    if (!outcome.crashAtExit.empty() && verdict.ending == Ending::Crashed &&
        verdict.why == crashedAtExitReason(outcome.crashAtExit)) {
        verdict = {Ending::Passed, {}, verdict.took};
    }
    ProbeResult result;
    const bool recordTaken = outcome.facts.count(kRecordFact) != 0;
    if (const auto type = outcome.facts.find(kDeviceTypeFact); type != outcome.facts.end()) {
        result.deviceType = "\"" + conformance::escaped(type->second) + "\"";
        result.returnedDeviceType = type->second;
    } else if (verdict.passed()) {
        result.deviceType = "none (getDeviceType returned a null pointer)";
    } else if (recordTaken && (verdict.ending == Ending::Crashed || verdict.ending == Ending::Hung)) {
        // addDevice gave a record: the scenarios show what getDeviceType does.
        result.deviceType = "unknown (getDeviceType " + firstLine(verdict.why) + ")";
        return result;
    }
    const std::string why = conformance::escaped(firstLine(verdict.why));
    // The path as the person wrote it.
    const std::string shown = conformance::escapedControls(path);
    switch (verdict.ending) {
        case Ending::Passed:
            return result;
        case Ending::ToolFailed:
            result.failure = Failure{kExitToolFailed, "cannot go on: " + why};
            return result;
        case Ending::Interrupted:
            result.failure = Failure{kExitToolFailed, why};
            return result;
        case Ending::Crashed:
            result.failure =
                Failure{kExitPluginCrashed, "plug-in " + shown + " crashed while loading or in " +
                                                DORVELNIX_ADD_DEVICE_SYMBOL + ": " + why};
            return result;
        case Ending::Hung:
            result.failure = Failure{kExitPluginHung, "plug-in " + shown + ": loading it and calling " +
                                                          DORVELNIX_ADD_DEVICE_SYMBOL + " " + why};
            return result;
        default:  // Failed; the probe judges nothing that is observed
            break;
    }
    if (startsWith(verdict.why, kLoadProblem)) {
        // The child's words (loader/load_failure.h), names from a file
        // escaped already.
        result.failure = Failure{kExitPluginUnloadable,
                                 conformance::escapedControls(verdict.why.substr(sizeof kLoadProblem - 1))};
    } else if (startsWith(verdict.why, kExportProblem)) {
        result.failure =
            Failure{kExitNoAddDevice, "plug-in " + shown + " has no " DORVELNIX_ADD_DEVICE_SYMBOL " export"};
    } else if (startsWith(verdict.why, kNullRecord)) {
        result.failure = Failure{
            kExitNoRecord, "plug-in " + shown + ": " DORVELNIX_ADD_DEVICE_SYMBOL " returned a null record"};
    } else {
        // Out of memory, or a process left running.
        result.failure = Failure{kExitPluginCrashed, "plug-in " + shown + ": loading it and calling " +
                                                         DORVELNIX_ADD_DEVICE_SYMBOL + ": " + why};
    }
    return result;
}

}  // namespace dorvelnix::host
