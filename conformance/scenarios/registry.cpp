// The one table of scenarios, in the order the test suite and check number
// and list them.
#include <utility>

#include "conformance/scenarios/contention_scenarios.h"
#include "conformance/scenarios/library_scenarios.h"
#include "conformance/scenarios/protocol_cases.h"
#include "conformance/scenarios/record_scenarios.h"
#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {
namespace {

using steps::ProtocolCase;

std::vector<Scenario> buildScenarios() {
    std::vector<Scenario> all = {
        {"library/exports", Clause::Export, "the library exports one symbol, addDevice, a function",
         exportsOnlyAddDevice, false},
        {"record/distinct", Clause::NewRecord, "records are distinct and carry the same six operations",
         recordsAreDistinct},
        {"record/device-type", Clause::DeviceType,
         "the device type is \"pin\", one pointer through every record", deviceTypeIsPin},
        {"record/host-slots", Clause::HostSlots, "every kind of operation leaves the host's slots alone",
         hostSlotsUntouched},
        {"record/port-each-call", Clause::PortFromRecord,
         "operations take the port from the record on every call", portTakenFromRecordEachCall},
        {"record/own-port-table", Clause::PortFromRecord,
         "each record uses its own port table, two records in turn", eachRecordUsesItsOwnPortTable},
        {"whole-entry/every-key-byte", Clause::KeyBytes,
         "every byte 0x00 to 0xff is stored, skipped, clears or ends as the key table says", everyKeyByte},
        // Contention: threads released together, round after round.
        {"record/concurrent-add-device", Clause::AnyThread,
         "addDevice from many threads at once gives distinct, whole, non-overlapping records",
         [](ScenarioContext &context) { return contendedAddDevice(context, kAddDeviceContention); }},
        {"record/concurrent-device-type", Clause::AnyThread,
         "getDeviceType from many threads at once gives one pointer",
         [](ScenarioContext &context) { return contendedDeviceType(context, kDeviceTypeContention); }},
        {"whole-entry/concurrent-time-out", Clause::Timeout,
         "long waits raising the time-out while other threads read: only 60 or 999 is ever read",
         [](ScenarioContext &context) { return contendedTimeout(context, kTimeoutContention); }},
        {"library/unload", Clause::Unload,
         "unloading frees the library; a fresh load reads with time-out 60 again", unloadResetsTimeout},
    };
    for (auto cases : {steps::wholeEntryCases(), steps::stepwiseCases()}) {
        for (ProtocolCase &protocolCase : cases) {
            std::string id = protocolCase.id;
            const Clause clause = protocolCase.clause;
            std::string description = protocolCase.description;
            all.push_back({std::move(id), clause, std::move(description),
                           [c = std::move(protocolCase)](ScenarioContext &context) {
                               return steps::runCase(context, c);
                           }});
        }
    }
    return all;
}

}  // namespace

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid.
const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = buildScenarios();
    return all;
}

// Searches from the front for an exact match and returns a pointer into the shared table, or null
// when no id matches.
const Scenario *findScenario(const std::string &id) {
    for (const Scenario &scenario : scenarios()) {
        if (scenario.id == id) {
            return &scenario;
        }
    }
    return nullptr;
}

}  // namespace dorvelnix::conformance
