#!/usr/bin/env bash
# Interactive entry through a real terminal: tmux runs dorvelnix-host in a
# pane, the test types into it as a person would (digits, Backspace, Esc,
# arrow keys, Enter) and reads what the host printed.
#
#   interactive_test.sh HOST [LAUNCHER [SETTLE [GAP]]]
#
# LAUNCHER runs HOST (e.g. wine); SETTLE is how long to wait after the
# prompt before typing, GAP between two keys (a wine console takes a moment
# to settle, and to take each key).
set -Eeuo pipefail

host=$1
launcher=${2:-}
settle=${3:-0}
gap=${4:-0.15}
if ! command -v tmux >/dev/null; then
    echo "tmux is not installed"
    exit 77
fi
work=$(mktemp -d)
socket="dorvelnix-interactive-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "interactive test: line $LINENO: \"$BASH_COMMAND\" failed"' ERR
export TERM=xterm-256color
failures=0
# One server for every case: a server that exits with its last session may
# still be going when the next case starts a new one on the same socket.
tmux -L "$socket" -f /dev/null new-session -d -s keep "sleep 3600"

# wait_for FILE-OR-PANE TEXT: waits up to 10 s for TEXT to appear.
wait_for_pane() {
    for _ in $(seq 100); do
        tmux -L "$socket" capture-pane -p -t entry 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    return 1
}
wait_for_exit() {
    for _ in $(seq 100); do
        [[ -s "$work/rc" ]] && return 0
        sleep 0.1
    done
    return 1
}

# type_into NAME "COMMAND" KEY...: runs COMMAND in a pane, types the keys
# once the PIN pad's prompt shows and waits for the host to finish; false,
# the failure told and the pane gone, when either does not happen. A KEY
# "@TEXT" types nothing: it waits until TEXT shows in the pane; a KEY
# "literal:BYTES" types BYTES as they are.
type_into() {
    local name=$1 command=$2
    shift 2
    rm -f "$work/rc"
    tmux -L "$socket" -f /dev/null new-session -d -s entry -x 160 -y 30 \
        "$command; echo \$? > '$work/rc'; sleep 30"
    if ! wait_for_pane "Ctrl-C interrupts"; then
        echo "FAIL $name: no PIN pad prompt"; tmux -L "$socket" capture-pane -p -t entry
        failures=$((failures + 1)); tmux -L "$socket" kill-session -t entry; return 1
    fi
    sleep "$settle"
    local key
    for key in "$@"; do
        if [[ "$key" == @* ]]; then
            if ! wait_for_pane "${key#@}"; then
                echo "FAIL $name: '${key#@}' never showed"; tmux -L "$socket" capture-pane -p -t entry
                failures=$((failures + 1)); tmux -L "$socket" kill-session -t entry; return 1
            fi
            continue
        fi
        if [[ "$key" == literal:* ]]; then
            tmux -L "$socket" send-keys -t entry -l "${key#literal:}"
        else
            tmux -L "$socket" send-keys -t entry "$key"
        fi
        sleep "$gap"
    done
    if ! wait_for_exit; then
        echo "FAIL $name: the host did not finish"; tmux -L "$socket" capture-pane -p -t entry
        failures=$((failures + 1)); tmux -L "$socket" kill-session -t entry; return 1
    fi
}

# run_case NAME "HOST ARGS" "EXPECTED STDOUT" HIDDEN KEY...: HIDDEN lists the
# digits that must not show on the terminal.
# Every case reads with a time-out unit of a second (60 s a key): under a
# loaded wine a key typed into the pane has taken more than the default's
# 6 s to reach the entry.
slow_unit="--timeout-unit-ms 1000"

run_case() {
    local name=$1 args="$2 $slow_unit" expected=$3 hidden=$4
    shift 4
    rm -f "$work/out"
    type_into "$name" "$launcher '$host' $args > '$work/out'" "$@" || return 0
    local pane out
    pane=$(tmux -L "$socket" capture-pane -p -t entry)
    out=$(tr -d '\r' < "$work/out")
    if [[ "$out" != "$expected" ]]; then
        printf 'FAIL %s\n--- got\n%s\n--- want\n%s\n--- pane\n%s\n' "$name" "$out" "$expected" "$pane"
        failures=$((failures + 1))
    elif [[ -n "$hidden" ]] && grep -q "[$hidden]" <<<"$pane$out"; then
        printf 'FAIL %s: a typed digit shows\n%s\n%s\n' "$name" "$pane" "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
    tmux -L "$socket" kill-session -t entry
}

# run_pane_case NAME "HOST ARGS" "EXPECTED PANE" KEY...: standard output
# shares the terminal with the PIN pad's prompt and marks; the pane's lines
# must be exactly EXPECTED PANE, nothing interleaved.
run_pane_case() {
    local name=$1 args="$2 $slow_unit" expected=$3
    shift 3
    type_into "$name" "$launcher '$host' $args" "$@" || return 0
    local pane
    pane=$(tmux -L "$socket" capture-pane -p -t entry | sed -e 's/[[:space:]]*$//' -e '/^$/d')
    if [[ "$pane" != "$expected" ]]; then
        printf 'FAIL %s\n--- pane\n%s\n--- want\n%s\n' "$name" "$pane" "$expected"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
    tmux -L "$socket" kill-session -t entry
}

prompt="Backspace clears, Enter, End or b ends, Ctrl-C interrupts"

run_case "digits, Backspace and Enter" "read-pin --interactive --reveal" \
    "$(printf 'readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: 34')" "" \
    1 2 BSpace 3 4 Enter
run_case "Delete clears as Backspace does" "read-pin --reveal" \
    "$(printf 'readPin (mode 1): 2, the entry ended normally\ncharacters: 2\nentry: 56')" "" \
    1 2 DC 5 6 Enter
run_case "masked entry, Esc types nothing" "read-pin --mode 22" \
    "$(printf 'readPin (mode 22): 2, the entry ended normally\ncharacters: 2\nentry: **')" 56 \
    5 Escape 6 Enter
run_case "arrow keys are ignored" "read-pin --mode 2 --reveal" \
    "$(printf 'readPin (mode 2): 2, the entry ended normally\ncharacters: 2\nentry: 78')" "" \
    7 Up Left 8 Enter
run_case "stepwise entry with Backspace and Enter" "step --mode 2 --reveal" \
    "$(printf 'beginEntryMode2: 0, the entry started\nkey 1: 9\nkey 2: <clear>\nkey 3: <enter>\nendEntry: 0')" "" \
    9 BSpace Enter
# The End key as tmux sends it (ESC [ 4 ~); a wine console reads only the
# xterm form, ESC [ F, as the End key.
end_key=End
[[ -n "$launcher" ]] && end_key=$'literal:\e[F'
run_case "End ends the entry as 0x03" "step --mode 1 --reveal" \
    "$(printf 'beginEntryMode1: 0, the entry started\nkey 1: 4\nkey 2: <end-etx>\nendEntry: 0')" "" \
    4 "$end_key"
run_case "b ends the entry" "read-pin --mode 2 --reveal" \
    "$(printf 'readPin (mode 2): 1, the entry ended normally\ncharacters: 1\nentry: 5')" "" \
    5 b
# Windows names the key itself, as it has no signals.
interrupt_name=SIGINT
[[ -n "$launcher" ]] && interrupt_name=Ctrl-C
run_case "Ctrl-C interrupts the entry" "read-pin" \
    "$(printf 'readPin (mode 1): -2, the entry was interrupted by %s\ncharacters: 0\nentry: ' "$interrupt_name")" "" \
    1 C-c
# Under wine the terminal's own SIGQUIT reaches wine first, which ends the
# process; a Windows console hands the key over as 0x1c.
if [[ -z "$launcher" ]]; then
    run_case "Ctrl-\\ interrupts the entry as SIGQUIT does" "read-pin" \
        "$(printf 'readPin (mode 1): -2, the entry was interrupted by SIGQUIT\ncharacters: 0\nentry: ')" "" \
        1 'C-\'
fi

run_pane_case "the prompt, the marks and the result lines apart" "read-pin" \
    "$(printf 'PIN pad (start 0x82): type the entry, each key within 60 s; %s\n*\nreadPin (mode 1): 1, the entry ended normally\ncharacters: 1\nentry: *' "$prompt")" \
    1 2 BSpace 3 Enter
run_pane_case "each key line of step on a line of its own" "step" \
    "$(printf 'PIN pad (start 0x82): type the entry, each key within 999 s; %s\nbeginEntryMode1: 0, the entry started\n*\nkey 1: *\n*\nkey 2: *\nkey 3: <clear>\nkey 4: <enter>\nendEntry: 0' "$prompt")" \
    1 "@key 1: *" 2 "@key 2: *" BSpace "@key 3: <clear>" Enter

if ((failures > 0)); then
    echo "$failures interactive case(s) failed"
    exit 1
fi
