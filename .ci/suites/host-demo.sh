#!/usr/bin/env bash
# The README's main job, exactly as a reader runs it: one command builds the
# plug-in and dorvelnix-host alone and reads a PIN from the simulated PIN pad.
# (The interactive entry through a real terminal runs in the main test run,
# for which .ci/run installs tmux.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ libcli11-dev

output=$(cmake --workflow --preset demo 2>&1 </dev/null) || {
    echo "$output"
    exit 1
}
echo "$output" | tail -n 4
# The scripted entry 12<clear>1234<enter> is read as four masked characters.
grep -qx 'readPin (mode 1): 4, the entry ended normally' <<<"$output"
grep -qx 'entry: \*\*\*\*' <<<"$output"
if grep -q '1234' <<<"$(grep -v '12<clear>1234<enter>' <<<"$output")"; then
    echo "the demo printed the entry in the clear"
    exit 1
fi
