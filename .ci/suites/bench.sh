#!/usr/bin/env bash
# Builds the benchmarks, 64-bit and 32-bit, and runs each once, briefly, so
# that they keep building and running. Their figures are not judged here: a
# shared CI machine is no place for timings. `cmake --workflow --preset bench`
# (and `bench-i386`) runs them properly.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# The 32-bit build needs the i386 architecture.
need_architecture i386
# Both architectures' Google Benchmark, each named with its architecture
# (once both are installed, the bare name is ambiguous to dpkg).
need_packages cmake ninja-build g++ g++-multilib googletest libcli11-dev \
    "libbenchmark-dev:$(dpkg --print-architecture)" libbenchmark-dev:i386

for preset in bench bench-i386; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    "build/$preset/bench/dorvelnix_bench" --benchmark_min_time=0.01
done
