/*
 * Runs the piece of work that its arguments name and tells the parent about it in frames.
 * isolatedWorkCommand prepares the process and the channel, and runWork picks the probe or one
 * scenario. Both send a note before they load the library and a row with the result at the end.
 */
#include "check/child_side.h"

#include <cstring>
#include <new>

#include "check/check_rows.h"
#include "check/child_process.h"
#include "cli/report.h"
#include "plugin/plugin.h"
#include "scenarios/scenarios.h"
#include "text/escape.h"

namespace dorvelnix::host {
namespace {

// The longest device type that is reported; a longer one is cut.
constexpr std::size_t kLongestDeviceType = 64;

constexpr char kOutOfMemory[] =
    "the child ran out of memory: the plug-in may have taken it (each child may use what --memory-limit "
    "gives)";

void probe(const std::string &path, ChildReportWriter &report) {
    report.note("loading the library");
    conformance::Plugin plugin(path);
    if (!plugin.loaded()) {
        report.row(kProbeRow, kLoadProblem + plugin.error());
        return;
    }
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        report.row(kProbeRow, kExportProblem);
        return;
    }
    // The note comes before the call it names, because a crash in the plug-in ends this process
    // and nothing could be told afterwards. The record fact below precedes getDeviceType for the
    // same reason.
    report.note("in " DORVELNIX_ADD_DEVICE_SYMBOL);
    DeviceRecord *record = addDevice();
    if (record == nullptr) {
        report.row(kProbeRow, kNullRecord);
        return;
    }
    report.fact(kRecordFact, "");
    report.note("in getDeviceType");
    const char *type = record->getDeviceType != nullptr ? record->getDeviceType() : nullptr;
    if (type != nullptr) {
        // Reads at most 65 bytes, so a text without an end is not followed further. A longer type
        // arrives as 65 bytes, which tells it from one of exactly 64.
        report.fact(kDeviceTypeFact, std::string(type, strnlen(type, kLongestDeviceType + 1)));
    }
    // A missing getDeviceType or a null type does not fail the probe; only the fact is left out.
    report.row(kProbeRow, {});
}

void scenario(const std::string &path, const conformance::Scenario &scenario, ChildReportWriter &report) {
    report.note("loading the library");
    conformance::Plugin plugin(path);
    if (!plugin.loaded()) {
        report.row(scenario.id, "cannot load the library: " + conformance::escaped(plugin.error()));
        return;
    }
    conformance::ScenarioContext context{path, plugin};
    context.progress = [&report](const std::string &where) { report.note(where); };
    report.row(scenario.id, scenario.run(context));
}

}  // namespace

// False means that the arguments name no work, and is returned before any frame is sent. Work that
// fails still gives true, with its failure in the report.
bool runWork(const std::vector<std::string> &arguments, ChildReportWriter &report) {
    const conformance::Scenario *chosen = nullptr;
    if (arguments.size() == 3 && arguments[0] == kScenarioWork) {
        chosen = conformance::findScenario(arguments[2]);
        if (chosen == nullptr) {
            return false;
        }
    } else if (arguments.size() != 2 || arguments[0] != kProbeWork) {
        return false;
    }
    try {
        if (chosen != nullptr) {
            scenario(arguments[1], *chosen, report);
        } else {
            probe(arguments[1], report);
        }
    } catch (const std::bad_alloc &) {
        // Under the memory limit this is the plug-in's doing, not the tool's.
        report.row(chosen != nullptr ? chosen->id : kProbeRow, kOutOfMemory);
    } catch (const std::exception &failure) {
        report.toolFailed(failure.what());
    }
    // Reached after a caught exception too, so a report that ends in a failure is also closed.
    report.done();
    return true;
}

int isolatedWorkCommand(const std::vector<std::string> &arguments) {
    endAtOnceOnCrash();
    // Only the frames of the report go to the parent.
    ReportChannel parent = ReportChannel::takeStandardOutput();
    ChildReportWriter told([&parent](const std::string &frame) { parent.send(frame); });
    if (!runWork(arguments, told)) {
        return report(Failure{kExitUsage, "not a piece of isolated work"});
    }
    // A failed row ends here as well: the result travels in the frames, not in the exit status.
    return kExitOk;
}

}  // namespace dorvelnix::host
