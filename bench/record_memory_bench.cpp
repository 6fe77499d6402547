// Memory per record, the allocator's own overhead included, against the
// record's own size. Goal: a ratio of 1.0. Measured as the growth of the
// C library's heap in use while the records are taken.

#include <malloc.h>

#include <cstddef>

#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void MemoryPerRecord(benchmark::State &state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    double bytes = 0;
    double runs = 0;
    for (auto _ : state) {
        conformance::Plugin plugin = loadPlugin(state);
        if (!plugin.loaded()) {
            return;
        }
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        const std::size_t before = heapInUse();
        for (std::size_t i = 0; i < records; ++i) {
            benchmark::DoNotOptimize(addDevice());
        }
        bytes += static_cast<double>(heapInUse() - before);
        runs += 1;
    }
    const double perRecord = bytes / runs / static_cast<double>(records);
    state.counters["bytes/record"] = perRecord;
    state.counters["record_size"] = sizeof(DeviceRecord);
    state.counters["ratio"] = perRecord / sizeof(DeviceRecord);
}
// A few devices, and many. (A single record's block may come out of the
// allocator's per-thread cache, which it already counts as in use, so the
// heap's growth says nothing below a few records.)
BENCHMARK(MemoryPerRecord)->Arg(16)->Arg(1000)->Arg(100000)->Iterations(10);

}  // namespace
}  // namespace dorvelnix::bench
