// Scenarios of registration and the record: distinct records, the device
// type, the host's slots, the port taken from the record, port tables, every
// key byte, and addDevice from many threads at once.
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
Result concurrentAddDevice(ScenarioContext &context);

}  // namespace dorvelnix::conformance
