// The generated phase's speed: sessions per second against our plug-in
// (each on a fresh load, run on the host's threads and compared event by
// event with the model), and what generating a session and predicting it
// alone costs. The default check runs kDefaultSessions of them.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "conformance/model/predict.h"
#include "conformance/sessions/generator.h"
#include "conformance/sessions/phase.h"
#include "conformance/sessions/session_runner.h"

namespace dorvelnix::bench {
namespace {

constexpr std::uint64_t kSeed = 1;
constexpr std::uint32_t kSessionsPerIteration = 64;

void generatedSessionsAgainstThePlugin(benchmark::State &state) {
    sessions::SessionRunner runner(DORVELNIX_PLUGIN_PATH);
    std::uint32_t next = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kSessionsPerIteration; ++i) {
            const sessions::RunOutcome outcome = runner.run(sessions::generate(kSeed, next++ % 2048));
            if (!outcome.passed()) {
                state.SkipWithError("a session failed against our plug-in");
                return;
            }
        }
    }
    const double sessions = static_cast<double>(state.iterations()) * kSessionsPerIteration;
    state.counters["sessions/s"] = benchmark::Counter(sessions, benchmark::Counter::kIsRate);
    state.counters["default run s"] = benchmark::Counter(
        sessions / sessions::kDefaultSessions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(generatedSessionsAgainstThePlugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void generatingAndPredictingOnly(benchmark::State &state) {
    std::uint32_t next = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kSessionsPerIteration; ++i) {
            events += model::predictSession(sessions::generate(kSeed, next++ % 2048)).size();
        }
    }
    benchmark::DoNotOptimize(events);
    const double sessions = static_cast<double>(state.iterations()) * kSessionsPerIteration;
    state.counters["sessions/s"] = benchmark::Counter(sessions, benchmark::Counter::kIsRate);
}
BENCHMARK(generatingAndPredictingOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvelnix::bench
