#!/usr/bin/env bash
# The host's tests, which drive pseudo-terminals, terminals, child processes
# and the simulated PIN pad, ten times in a row, stopping at the first
# failure: a race that fails one run in ten shows here before it lands.
# The table of every test plug-in is left out: each full run of CI (64- and
# 32-bit, ASan, both Windows widths) judges it again, and
# tests/stress/same_verdicts.py repeats a check beside busy processes.
# (The Windows suite repeats the host's Windows code under wine.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest tmux libcli11-dev python3

cmake --workflow --preset repeat
