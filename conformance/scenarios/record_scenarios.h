// Scenarios of registration and the record: distinct records, the device
// type, the host's slots, the port taken from the record, port tables, every
// key byte, and addDevice from many threads at once.
#pragma once

#include <string>

#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {

std::string recordsAreDistinct(ScenarioContext &context);
std::string deviceTypeIsPin(ScenarioContext &context);
std::string hostSlotsUntouched(ScenarioContext &context);
std::string portTakenFromRecordEachCall(ScenarioContext &context);
std::string eachRecordUsesItsOwnPortTable(ScenarioContext &context);
std::string everyKeyByte(ScenarioContext &context);
std::string concurrentAddDevice(ScenarioContext &context);

}  // namespace dorvelnix::conformance
