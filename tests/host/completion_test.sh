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
exit $failed
