#!/usr/bin/env bash
# A bounded libFuzzer run of the keypad operations (about a minute), after
# replaying the committed seed corpus. New inputs go to a corpus in the build
# tree; a failing input is left in build/fuzz/ as crash-*.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build clang-14 libclang-rt-14-dev googletest libcli11-dev

cmake --workflow --preset fuzz

seconds="${DORVELNIX_FUZZ_SECONDS:-60}"
mkdir -p build/fuzz/corpus
status=0
build/fuzz/fuzz/keypad_fuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus >build/fuzz/fuzz.log 2>&1 || status=$?
# Progress lines left out; the findings, the failure report and the figures stay.
grep -v '^#[0-9]' build/fuzz/fuzz.log | tail -60
exit "$status"
