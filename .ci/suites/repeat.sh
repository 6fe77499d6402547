#!/usr/bin/env bash
# The host's tests, which drive pseudo-terminals, terminals, child processes
# and the simulated PIN pad, ten times in a row, stopping at the first
# failure: a race that fails one run in ten shows here before it lands.
# (The Windows suite repeats them under wine.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest tmux libcli11-dev python3

cmake --workflow --preset repeat
