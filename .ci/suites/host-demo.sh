#!/usr/bin/env bash
# The README's main job, exactly as a reader runs it: one command builds
# everything and reads a PIN from the simulated PIN pad through dorvelnix-host.
# Then the interactive entry through a real terminal (tmux), which the main
# test run skips on a machine without tmux.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest tmux libcli11-dev python3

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

ctest --test-dir build/demo -R '^host_interactive_entry$' --output-on-failure --no-tests=error
