// The keypad protocol's tables: whole entries through readPin, and the
// stepwise operations, each row a case of steps on one record.
#pragma once

#include <vector>

#include "conformance/scenarios/step.h"

namespace dorvelnix::conformance::steps {

std::vector<ProtocolCase> wholeEntryCases();
std::vector<ProtocolCase> stepwiseCases();

}  // namespace dorvelnix::conformance::steps
