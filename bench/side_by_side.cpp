/*
 * Opens a library for a benchmark; a failed load marks the run as skipped, yet the plug-in is
 * still returned.
 */
#include "side_by_side.h"

namespace dorvelnix::bench {

conformance::Plugin loadPlugin(benchmark::State &state, const char *path) {
    conformance::Plugin plugin(path);
    if (!plugin.loaded() || plugin.addDevice() == nullptr) {
        state.SkipWithError(("cannot load " + std::string(path) + ": " + plugin.error()).c_str());
    }
    return plugin;
}

}  // namespace dorvelnix::bench
