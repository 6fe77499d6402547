#!/usr/bin/env bash
# The README's main job: dorvelnix-host reads a PIN from the simulated PIN pad
# through the plug-in. It runs from the test tree, which the main run built;
# the demo preset's own tree is only configured, to show that its build holds
# the plug-in and dorvelnix-host alone. (The interactive entry through a real
# terminal runs in the main test run, for which .ci/run installs tmux.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake ninja-build g++ googletest libcli11-dev

cmake --preset test >/dev/null
output=$(cmake --build --preset test --target demo 2>&1 </dev/null) || {
    echo "$output"
    exit 1
}
echo "$output" | tail -n 3
# The scripted entry 12<clear>1234<enter> is read as four masked characters.
grep -qx 'readPin (mode 1): 4, the entry ended normally' <<<"$output"
grep -qx 'entry: \*\*\*\*' <<<"$output"
if grep -q '1234' <<<"$(grep -v '12<clear>1234<enter>' <<<"$output")"; then
    echo "the demo printed the entry in the clear"
    exit 1
fi

# What `cmake --workflow --preset demo` would build: no test, no test plug-in.
cmake --preset demo >/dev/null
built=$(ninja -C build/demo -t targets all | grep -E ': [A-Z_]*_(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)_LINKER' |
    cut -d: -f1)
echo "the demo builds: $(echo $built)"
[[ -n "$built" ]] || { echo "the demo preset builds nothing"; exit 1; }
if grep -E 'test|broken|observed|example' <<<"$built"; then
    echo "the demo preset builds more than the plug-in and dorvelnix-host"
    exit 1
fi
