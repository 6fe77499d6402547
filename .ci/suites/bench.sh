#!/usr/bin/env bash
# Builds the benchmarks and runs each once, briefly, so that they keep
# building and running. Their figures are not judged here: a shared CI
# machine is no place for timings. `cmake --workflow --preset bench` runs them
# properly.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest libbenchmark-dev libcli11-dev

cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/bench/dorvelnix_bench --benchmark_min_time=0.01
