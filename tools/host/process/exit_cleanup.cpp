#include "host/process/exit_cleanup.h"

#include <atomic>

namespace dorvelnix::host {
namespace {

// Taken once by whoever runs it, from a handler too.
std::atomic<ExitCleanup> registered{nullptr};
static_assert(std::atomic<ExitCleanup>::is_always_lock_free);

}  // namespace

void cleanUpOnEveryExit(ExitCleanup cleanup) {
    registered.store(cleanup);
    brokenPipesEndTheTool(false);
}

void cleanUpNoLonger() {
    registered.store(nullptr);
    brokenPipesEndTheTool(true);
}

void cleanUpNow() {
    if (const ExitCleanup cleanup = registered.exchange(nullptr)) {
        cleanup();
    }
}

}  // namespace dorvelnix::host
