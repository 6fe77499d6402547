#!/usr/bin/env bash
# The bash completion of dorvelnix-host offers every command --help names,
# and for each command every option its --help names.
#   completion_test.sh DORVELNIX_HOST COMPLETION_SCRIPT
set -uo pipefail
host=$1
source "$2"

failed=0
# What the completion offers for the words given, the last one being typed.
offered() {
    COMP_WORDS=(dorvelnix-host "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dorvelnix_host
    printf '%s\n' "${COMPREPLY[@]}"
}
expect_offered() {
    local want=$1 context=$2 offers=$3
    if ! grep -qx -- "$want" <<<"$offers"; then
        echo "FAIL: $context: $want is not offered"
        failed=1
    fi
}

help=$("$host" --help) || exit 1
# The commands stand alone on their lines under "Subcommands:".
commands=$(sed -n '/^Subcommands:/,$p' <<<"$help" | grep -E '^[a-z][-a-z]*$')
[[ -n $commands ]] || { echo "FAIL: --help names no commands"; exit 1; }
top=$(offered "")
for command in $commands; do
    expect_offered "$command" "dorvelnix-host <tab>" "$top"
    # The command's own options: its help's "Options:" section.
    options=$("$host" "$command" --help | sed -n '/^Options:/,/^$/p' |
        grep -oE -- '(^|[^-a-z])--[a-z][-a-z0-9]*' | grep -oE -- '--[a-z][-a-z0-9]*' | sort -u)
    offers=$(offered "$command" --)
    for option in $options; do
        expect_offered "$option" "dorvelnix-host $command --<tab>" "$offers"
    done
    echo "$command: $(wc -w <<<"$options") options offered"
done
# Option values the tool knows: the modes of each command, the baud rates,
# the rows' ids.
expect_only() {
    local want=$1 context=$2 offers
    offers=$(offered "${@:3}" | sort | tr '\n' ' ')
    if [[ "$offers" != "$want " ]]; then
        echo "FAIL: $context offers '$offers', want '$want '"
        failed=1
    fi
}
expect_only "1 11 2 22" "read-pin --mode <tab>" read-pin --mode ""
expect_only "1 2" "step --mode 1 --mode <tab>" step --mode 1 --mode ""
expect_only "115200 1200 19200" "simulate --baud 1<tab>" simulate --baud 1
expect_only "115200 1200 19200" "read-pin --baud 1<tab>" read-pin --baud 1
rows=$("$host" check --list | awk '{print $1}' | sort | tr '\n' ' ' | sed 's/ $//')
[[ -n $rows ]] || { echo "FAIL: check --list names no rows"; failed=1; }
expect_only "$rows" "check --filter <tab>" check --filter ""
expect_only "$rows" "check lib.so --exclude <tab>" check lib.so --exclude ""
expect_only "whole-entry/mode-1 whole-entry/mode-11 whole-entry/mode-12" "check --filter whole-entry/mode-1<tab>" \
    check --filter whole-entry/mode-1
exit $failed
