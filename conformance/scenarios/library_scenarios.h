// Scenarios of the library as a whole: what its file exports, and what
// unloading it gives back.
#pragma once

#include <string>

#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {

Result exportsOnlyAddDevice(ScenarioContext &context);
Result unloadResetsTimeout(ScenarioContext &context);

}  // namespace dorvelnix::conformance
