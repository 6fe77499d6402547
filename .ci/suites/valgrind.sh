#!/usr/bin/env bash
# valgrind memcheck of a host that loads the library, takes and uses many
# records, unloads it and starts again: no error, no byte definitely or
# indirectly lost, and the heap in use after 2N cycles is that after N.
# The conformance suite runs under memcheck as well.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest valgrind libcli11-dev

cmake --preset test >/dev/null
cmake --build --preset test --target host_cycles conformance_test

memcheck=(valgrind -q --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)

"${memcheck[@]}" build/test/tests/host_cycles build/test/libdorvelnix.so 100 600
"${memcheck[@]}" build/test/tests/conformance_test --gtest_brief=1
