# Helpers shared by .ci/run and the suites in .ci/suites.

# Four tests at once for each processor of this machine, as the README's test
# command runs them (the presets name no fixed number): the tests mostly wait
# on ports, pipes and child processes. Ninja takes the processors by itself.
CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((4 * $(nproc)))}"
export CTEST_PARALLEL_LEVEL

# Installs the Debian packages among the arguments that are not installed yet.
need_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Lets dpkg install packages of another architecture (e.g. i386 beside amd64).
need_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    dpkg --add-architecture "$1"
    apt-get update -qq
}
