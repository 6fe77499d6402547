/*
 * Judges two things about the library as a whole: that the time-out raised by a long wait does not
 * outlive an unload, and that the export table holds a single function. The first scenario drives
 * the plug-in through protocol cases and replaces the context's plugin on the way; the second
 * calls nothing in the library and goes by its export list alone.
 */
#include "conformance/scenarios/library_scenarios.h"

#include <vector>

#include "conformance/exports/exports.h"
#include "conformance/scenarios/step.h"
#include "conformance/text/escape.h"

namespace dorvelnix::conformance {

using steps::entry;
using steps::keys;
using steps::ProtocolCase;
using steps::readPin;
using steps::runCase;

Result unloadResetsTimeout(ScenarioContext &context) {
    // The long wait must be seen reading with 999 first: without a raise that took effect, the 60
    // wanted after the reload would prove nothing about unloading.
    const ProtocolCase raise{"", Clause::Unload, "", {readPin(22, keys("\r"), 0, "", entry("81", 1, 999))}};
    if (Result raised = runCase(context, raise); !raised.isPassed()) {
        return raised;
    }
    context.tell("closing the library's last handle, after readPin in mode 22 on a record");
    if (!context.plugin.unload()) {
        return Result::finding(
            "after readPin in mode 22 on a record, closing the library's last handle: the loader could "
            "not unload it");
    }
    // A close that succeeds is not enough: a library still resident would keep its data, and
    // loading it again would not start from fresh state.
    if (Plugin::resident(context.libraryPath)) {
        return Result::finding(
            "after readPin in mode 22 on a record, closing the library's last handle: the library stays "
            "in memory, want it unloaded");
    }
    context.tell("loading the library again");
    context.plugin = Plugin(context.libraryPath);
    if (!context.plugin.loaded()) {
        return Result::finding("cannot load the library again: " + escaped(context.plugin.error()));
    }
    // Mode 1 reads with 60 on a fresh load but with 999 once a long wait has raised the time-out,
    // so a raise that survived the reload shows here.
    const ProtocolCase fresh{"", Clause::Unload, "", {readPin(1, keys("\r"), 0, "", entry("82", 1, 60))}};
    const Result again = runCase(context, fresh);
    return again.isPassed() ? again
                            : Result::finding(again.words() +
                                              "\nafter readPin in mode 22 on a record, the library unloaded "
                                              "and loaded again, then on a new record");
}

// The library exports addDevice and nothing else, as the loader sees its
// file, and addDevice is a function in executable memory.
Result exportsOnlyAddDevice(ScenarioContext &context) {
    const LibraryExports read =
        context.exports != nullptr ? *context.exports : readLibraryExportsFromFile(context.libraryPath);
    // Thrown rather than returned, since a tool that failed says nothing about the library,
    // whereas a file that cannot be read counts as a finding.
    if (read.problem == ReadProblem::ToolFailed) {
        throw ToolFailure(read.error);
    }
    if (read.problem == ReadProblem::BadFile || read.problem == ReadProblem::Unreadable) {
        return Result::finding("cannot read the exports: " + escaped(read.error));
    }
    // A named version's marker is no export a host could use.
    std::vector<Export> exports;
    std::vector<std::string> names;
    for (const Export &each : read.exports) {
        if (!each.addressless) {
            exports.push_back(each);
            names.push_back(each.name);
        }
    }
    // Comparing whole lists also turns down an empty one and a name exported twice, so past this
    // check `exports` has exactly one element and front() is valid.
    if (names != std::vector<std::string>{DORVELNIX_ADD_DEVICE_SYMBOL}) {
        constexpr std::size_t kShownNames = 16;
        constexpr std::size_t kLongestShownName = 128;
        std::string listed;
        for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) {
            listed += (listed.empty() ? "" : ", ") + escaped(names[i], kLongestShownName);
        }
        // With 20 names, 16 are listed, followed by ", ... (20 in all)".
        if (names.size() > kShownNames) {
            listed += ", ... (" + std::to_string(names.size()) + " in all)";
        }
        return Result::finding("exports [" + listed + "], want only " DORVELNIX_ADD_DEVICE_SYMBOL);
    }
    const Export &addDevice = exports.front();
    if (!addDevice.function || !addDevice.executable) {
        return Result::finding(std::string(DORVELNIX_ADD_DEVICE_SYMBOL " is ") +
                               (addDevice.function ? "a function outside executable memory"
                                                   : "not a function (a data object?)"));
    }
    return Result::passed();
}

}  // namespace dorvelnix::conformance
