// simulate: the simulated PIN pad as a device of its own, for a host
// developer's own host. It serves entry after entry until SIGINT or SIGTERM
// (or --entries N): each start command starts its keys again, 0x83 ends the
// entry.
#pragma once

#include "host/commands/simulate/simulate_options.h"

namespace dorvelnix::host {

// Returns the exit code, having printed what went wrong by then.
int simulateCommand(SimulateOptions &options);

}  // namespace dorvelnix::host
