// Windows: a broken pipe raises nothing; the write fails.

#include "support/exit_cleanup.h"

namespace dorvelnix::host {

void brokenPipesEndTheTool(bool) {}

}  // namespace dorvelnix::host
