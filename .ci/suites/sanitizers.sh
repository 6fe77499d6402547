#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# and the concurrency tests under ThreadSanitizer, each built with clang 14.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build clang-14 libclang-rt-14-dev googletest libcli11-dev

cmake --workflow --preset asan
cmake --workflow --preset tsan
