#!/usr/bin/env bash
# Bounded libFuzzer runs (about a minute each) of the keypad operations and
# of the export reader, after replaying their seeds (the committed corpus;
# system libraries copied into the build tree). New inputs go to corpora in
# the build tree; a failing input is left in build/fuzz/ as crash-*.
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
((status == 0)) || exit "$status"

mkdir -p build/fuzz/exports_corpus
build/fuzz/fuzz/exports_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/exports- build/fuzz/exports_corpus build/fuzz/fuzz/exports_seeds \
    >build/fuzz/exports_fuzz.log 2>&1 || status=$?
grep -v '^#[0-9]' build/fuzz/exports_fuzz.log | tail -30
exit "$status"
