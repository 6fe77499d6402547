// What the observers' wrappers cost a program that links them while nothing
// is observed (every dorvelnix-host process): calls through the wrappers
// against the same calls made straight to the functions they forward to.
// Goal: a few nanoseconds a call at most, for the cheapest functions. The
// program also runs the plug-in's AddDeviceAgainstMalloc
// (add_device_bench.cpp), whose figures should be those of dorvelnix_bench,
// which has no wrappers.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "side_by_side.h"

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *memory);

namespace {

constexpr int kCallsPerRound = 4096;

// Times `wrapped` and `direct` in turn, each kCallsPerRound calls a round.
template <typename Wrapped, typename Direct>
void compare(benchmark::State &state, Wrapped wrapped, Direct direct) {
    const auto repeat = [](auto call) {
        return [call] {
            for (int i = 0; i < kCallsPerRound; ++i) {
                call();
            }
        };
    };
    dorvelnix::bench::SideBySide sides;  // the "plug-in" side is the wrapped one
    for (auto _ : state) {
        sides.runInTurn([&] { sides.pluginNs += dorvelnix::bench::nanoseconds(repeat(wrapped)); },
                        [&] { sides.baselineNs += dorvelnix::bench::nanoseconds(repeat(direct)); });
        sides.units += kCallsPerRound;
    }
    state.counters["wrapped_ns/call"] = sides.pluginNs / sides.units;
    state.counters["direct_ns/call"] = sides.baselineNs / sides.units;
    state.counters["ratio"] = sides.pluginNs / sides.baselineNs;
}

void MallocAndFree(benchmark::State &state) {
    compare(
        state,
        [] {
            void *memory = std::malloc(sizeof(void *) * 18);
            benchmark::DoNotOptimize(memory);
            std::free(memory);
        },
        [] {
            void *memory = __libc_malloc(sizeof(void *) * 18);
            benchmark::DoNotOptimize(memory);
            __libc_free(memory);
        });
}
BENCHMARK(MallocAndFree);

void Getenv(benchmark::State &state) {
    using Getenv = char *(*)(const char *);
    const auto next = reinterpret_cast<Getenv>(dlsym(RTLD_NEXT, "getenv"));
    compare(
        state, [] { benchmark::DoNotOptimize(std::getenv("DORVELNIX_BENCH_UNSET")); },
        [next] { benchmark::DoNotOptimize(next("DORVELNIX_BENCH_UNSET")); });
}
BENCHMARK(Getenv);

void MutexLockAndUnlock(benchmark::State &state) {
    using Lock = int (*)(pthread_mutex_t *);
    const auto next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    compare(
        state,
        [] {
            pthread_mutex_lock(&mutex);
            pthread_mutex_unlock(&mutex);
        },
        [next] {
            next(&mutex);
            pthread_mutex_unlock(&mutex);
        });
}
BENCHMARK(MutexLockAndUnlock);

}  // namespace
