// Helpers for benchmarks that time the plug-in and a baseline side by side
// in one run and report both and their ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "conformance/plugin/plugin.h"

namespace dorvelnix::bench {

// Nanoseconds `work` takes.
template <typename Work>
double nanoseconds(Work &&work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// Accumulates the two sides over the benchmark's iterations.
struct SideBySide {
    double pluginNs = 0;
    double baselineNs = 0;
    double units = 0;  // what one side did in all: key bytes, records, cycles
    bool pluginFirst = true;

    // Runs each side once, taking turns at going first, so that neither side
    // always finds the caches the other one warmed.
    template <typename Plugin, typename Baseline>
    void runInTurn(Plugin &&runPlugin, Baseline &&runBaseline) {
        if (pluginFirst) {
            runPlugin();
            runBaseline();
        } else {
            runBaseline();
            runPlugin();
        }
        pluginFirst = !pluginFirst;
    }

    // The sides are named `plugin` and `baseline` unless told otherwise.
    void report(benchmark::State &state, const char *unit, const char *first = "plugin",
                const char *second = "baseline") const {
        state.counters[std::string(first) + "_ns/" + unit] = pluginNs / units;
        state.counters[std::string(second) + "_ns/" + unit] = baselineNs / units;
        state.counters["ratio"] = pluginNs / baselineNs;
    }

    // The same as rates: units per second on each side, and the ratio of
    // their times.
    void reportRates(benchmark::State &state, const char *unit) const {
        constexpr double kNsPerSecond = 1e9;
        state.counters[std::string("plugin_") + unit + "/s"] = units * kNsPerSecond / pluginNs;
        state.counters[std::string("baseline_") + unit + "/s"] = units * kNsPerSecond / baselineNs;
        state.counters["ratio"] = pluginNs / baselineNs;
    }
};

// The built plug-in, loaded as a host loads it; aborts the benchmark when it
// cannot be loaded.
conformance::Plugin loadPlugin(benchmark::State &state, const char *path = DORVELNIX_PLUGIN_PATH);

}  // namespace dorvelnix::bench
