// addDevice against malloc and free of a record's size. Goal: a ratio of at
// most 1.0. Records live until unload, so the library is loaded afresh
// (outside the timing) after each batch. This benchmark runs after those of
// readPin, and its allocator settings stay for the ones after it.

#include <malloc.h>

#include <cstdlib>

#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

constexpr int kRecordsPerBatch = 4096;
constexpr int kKeepMapped = 1 << 30;

void AddDeviceAgainstMalloc(benchmark::State &state) {
    // Keep freed heap memory mapped, so that neither side pays the kernel for
    // touching fresh pages: the comparison is of the allocation work itself.
    mallopt(M_TRIM_THRESHOLD, kKeepMapped);
    mallopt(M_MMAP_THRESHOLD, kKeepMapped);
    SideBySide sides;
    for (auto _ : state) {
        state.PauseTiming();
        conformance::Plugin plugin = loadPlugin(state);
        if (!plugin.loaded()) {
            return;
        }
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        state.ResumeTiming();

        sides.pluginNs += nanoseconds([&] {
            for (int i = 0; i < kRecordsPerBatch; ++i) {
                benchmark::DoNotOptimize(addDevice());
            }
        });
        // The baseline: a record's bytes taken from malloc and given back
        // with free, the cheapest round trip the allocator offers.
        sides.baselineNs += nanoseconds([&] {
            for (int i = 0; i < kRecordsPerBatch; ++i) {
                void *memory = std::malloc(sizeof(DeviceRecord));
                benchmark::DoNotOptimize(memory);
                std::free(memory);
            }
        });
        sides.units += kRecordsPerBatch;

        state.PauseTiming();
        plugin.unload();
        state.ResumeTiming();
    }
    sides.report(state, "record");
}
BENCHMARK(AddDeviceAgainstMalloc);

}  // namespace
}  // namespace dorvelnix::bench
