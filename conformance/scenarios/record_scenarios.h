// Scenarios of registration and the record: distinct records, the device
// type, the host's slots, the port taken from the record, port tables and
// every key byte.
#pragma once

#include <string>

#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {

Result recordsAreDistinct(ScenarioContext &context);
Result deviceTypeIsPin(ScenarioContext &context);
Result hostSlotsUntouched(ScenarioContext &context);
Result portTakenFromRecordEachCall(ScenarioContext &context);
Result eachRecordUsesItsOwnPortTable(ScenarioContext &context);
Result everyKeyByte(ScenarioContext &context);

}  // namespace dorvelnix::conformance
