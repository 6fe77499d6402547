// Windows: a broken pipe raises nothing; the write fails.

#include "host/process/exit_cleanup.h"

namespace dorvelnix::host {

void brokenPipesEndTheTool(bool) {}

}  // namespace dorvelnix::host
