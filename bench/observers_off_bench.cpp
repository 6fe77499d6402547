// What the observers' wrappers cost a program that links them while nothing
// is observed (every dorvelnix-host process): calls through the wrappers
// against the same calls made straight to the functions they forward to.
// Goal: a ratio indistinguishable from 1.0 for real work (addDevice), and a
// few nanoseconds a call at most for the cheapest functions.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "plugin/plugin.h"

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *memory);

namespace {

constexpr int kCallsPerRound = 4096;

template <typename Work>
double nanoseconds(Work &&work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Times `wrapped` and `direct` in turn, each kCallsPerRound calls a round.
template <typename Wrapped, typename Direct>
void compare(benchmark::State &state, Wrapped wrapped, Direct direct) {
    double wrappedNs = 0;
    double directNs = 0;
    double calls = 0;
    bool wrappedFirst = true;
    for (auto _ : state) {
        const auto runWrapped = [&] {
            wrappedNs += nanoseconds([&] {
                for (int i = 0; i < kCallsPerRound; ++i)
                    wrapped();
            });
        };
        const auto runDirect = [&] {
            directNs += nanoseconds([&] {
                for (int i = 0; i < kCallsPerRound; ++i)
                    direct();
            });
        };
        if (wrappedFirst) {
            runWrapped();
            runDirect();
        } else {
            runDirect();
            runWrapped();
        }
        wrappedFirst = !wrappedFirst;
        calls += kCallsPerRound;
    }
    state.counters["wrapped_ns/call"] = wrappedNs / calls;
    state.counters["direct_ns/call"] = directNs / calls;
    state.counters["ratio"] = wrappedNs / directNs;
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

// addDevice, whose allocation goes through the wrapper, against the C
// library's malloc and free of a record's size: the figure of the plug-in's
// own AddDeviceAgainstMalloc (without the wrappers), to set beside it.
void AddDevice(benchmark::State &state) {
    constexpr int kRecords = 4096;
    constexpr int kKeepMapped = 1 << 30;
    // As there: freed memory stays mapped, so neither side pays for fresh
    // pages.
    mallopt(M_TRIM_THRESHOLD, kKeepMapped);
    mallopt(M_MMAP_THRESHOLD, kKeepMapped);
    double addNs = 0;
    double mallocNs = 0;
    double records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dorvelnix::conformance::Plugin plugin(DORVELNIX_PLUGIN_PATH);
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        if (addDevice == nullptr) {
            state.SkipWithError("cannot load the plug-in");
            return;
        }
        state.ResumeTiming();
        addNs += nanoseconds([&] {
            for (int i = 0; i < kRecords; ++i) {
                benchmark::DoNotOptimize(addDevice());
            }
        });
        mallocNs += nanoseconds([&] {
            for (int i = 0; i < kRecords; ++i) {
                void *memory = __libc_malloc(sizeof(DeviceRecord));
                benchmark::DoNotOptimize(memory);
                __libc_free(memory);
            }
        });
        records += kRecords;
        state.PauseTiming();
        plugin.unload();
        state.ResumeTiming();
    }
    state.counters["plugin_ns/record"] = addNs / records;
    state.counters["baseline_ns/record"] = mallocNs / records;
    state.counters["ratio"] = addNs / mallocNs;
}
BENCHMARK(AddDevice);

}  // namespace
