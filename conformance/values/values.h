// The host's whole range of values, each a row of check's fixed table: port
// handles across the pointer range, the caller's buffer at every alignment
// and against inaccessible pages, modes whose undefined upper bits are set
// as a host may leave them, the host's bytes of the record in patterns, and
// records completed in any order. Each runs against a freshly loaded
// library, as the scenarios of conformance/scenarios do.
#pragma once

#include <vector>

#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance::values {

const std::vector<Scenario> &scenarios();

// The rows, each on its own (handles.cpp, buffers.cpp, modes.cpp,
// records.cpp).
Result anyPortHandle(ScenarioContext &context);
Result anyBufferAddress(ScenarioContext &context);
Result modeUpperBits(ScenarioContext &context);
Result hostBytePatterns(ScenarioContext &context);
Result completedInAnyOrder(ScenarioContext &context);

// What the mode row sets of a 16-bit argument on this platform, for its
// description.
const char *undefinedModeBits();

}  // namespace dorvelnix::conformance::values
