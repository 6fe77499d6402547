// Load, addDevice and unload of the plug-in against the same for an empty
// shared library that exports a trivial addDevice.

#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

double cycleNs(benchmark::State &state, const char *path) {
    return nanoseconds([&] {
        conformance::Plugin plugin(path);
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        if (addDevice == nullptr) {
            state.SkipWithError(("cannot load " + std::string(path)).c_str());
            return;
        }
        benchmark::DoNotOptimize(addDevice());
        plugin.unload();
    });
}

void LoadAddDeviceUnload(benchmark::State &state) {
    SideBySide sides;
    for (auto _ : state) {
        sides.runInTurn([&] { sides.pluginNs += cycleNs(state, DORVELNIX_PLUGIN_PATH); },
                        [&] { sides.baselineNs += cycleNs(state, DORVELNIX_EMPTY_LIBRARY_PATH); });
        sides.units += 1;
    }
    sides.report(state, "cycle");
}
BENCHMARK(LoadAddDeviceUnload);

}  // namespace
}  // namespace dorvelnix::bench
