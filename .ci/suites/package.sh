#!/usr/bin/env bash
# The Debian packages as a user meets them: written by cpack from the test and
# i386 trees (which install under /usr, and whose tests the main run and the
# i386 suite have passed; built here only where they are not), checked by lintian (no error, no warning: what does not
# apply is overridden inside the package, with its reason), then for each
# architecture in turn installed with dpkg, used (the installed dorvelnix-host
# reads a PIN from the simulator through the installed plug-in; a C host
# compiled against the installed header with pkg-config, and one built with
# find_package, load the installed plug-in), then purged, leaving nothing
# behind.
#
# dpkg changes /usr, so this runs as root in CI only (CI=true), or where
# someone asks for it with DORVELNIX_PACKAGE_INSTALL=1; it refuses a machine
# that has these packages already, and purges what it installed however it
# ends.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

if [[ "${CI:-}" != true && "${DORVELNIX_PACKAGE_INSTALL:-}" != 1 ]]; then
    echo "package: skipped (installs packages into /usr; set DORVELNIX_PACKAGE_INSTALL=1 to run it here)"
    exit 0
fi
if [[ $(id -u) != 0 ]]; then
    echo "package: dpkg needs root" >&2
    exit 1
fi

need_packages cmake ninja-build g++ googletest clang-14 pkg-config clang-format libcli11-dev tmux dpkg-dev file \
    lintian g++-multilib python3
# The i386 packages depend on, and dpkg-shlibdeps finds, the i386 runtimes.
need_architecture i386
need_packages libc6:i386 libgcc-s1:i386 libstdc++6:i386

packages=(dorvelnix-host libdorvelnix-dev dorvelnix-plugin)
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qvx 'not-installed'; }
# Every path of this project's name outside the build, as dpkg would leave it.
traces() { find /usr /etc /var/lib/dpkg/info -xdev -iname '*dorvelnix*' 2>/dev/null | sort; }
for package in "${packages[@]}"; do
    if installed "$package"; then
        echo "package: $package is installed on this machine already; not touching it" >&2
        exit 1
    fi
done
before=$(traces)
if [[ -n "$before" ]]; then
    echo "package: files of dorvelnix are on this machine already:" >&2
    echo "$before" >&2
    exit 1
fi

work=$(mktemp -d)
purge() {
    local package
    for package in "${packages[@]}"; do
        if installed "$package"; then
            dpkg --purge "$package" >/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap purge EXIT

fail() {
    echo "package: $*" >&2
    exit 1
}

for preset in package package-i386; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    cpack --preset "$preset"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/test/CMakeCache.txt)
[[ -n "$version" ]]
debs() {
    local package
    for package in "${packages[@]}"; do
        echo "$1/packages/${package}_${version}-1_$2.deb"
    done
}
mapfile -t all < <(debs build/test amd64; debs build/i386 i386)
lintian --fail-on error,warning "${all[@]}" || fail "lintian found errors or warnings"
echo "package: lintian finds no error and no warning in $(printf '%s ' "${all[@]##*/}")"

# Installs one architecture's packages, uses them and purges them again.
#   install_use_purge BUILD_DIR ARCH C_FLAGS [CMAKE_ARGS...]
install_use_purge() {
    local build=$1 arch=$2 cflags=$3
    shift 3
    local multiarch pcdir
    multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    pcdir=/usr/lib/$multiarch/pkgconfig
    mapfile -t debs < <(debs "$build" "$arch")
    dpkg -i "${debs[@]}"
    dpkg -L "${packages[@]}" | sort -u >"$work/listed"

    # One version everywhere.
    [[ $(dorvelnix-host --version) == "dorvelnix-host $version" ]] || fail "dorvelnix-host --version: $(dorvelnix-host --version)"
    [[ $(PKG_CONFIG_PATH=$pcdir pkg-config --modversion dorvelnix) == "$version" ]] || fail "pkg-config --modversion"
    [[ $(dpkg-query -W -f='${Version} ${Architecture}' dorvelnix-host) == "$version-1 $arch" ]] || fail "package version"

    # The plug-in is a module in a directory of its own; the header's
    # directory is the system's, which pkg-config leaves out.
    local plugin
    plugin=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=plugin dorvelnix)
    [[ -f "$plugin" && "$plugin" == /usr/lib/$multiarch/dorvelnix/libdorvelnix.so ]] ||
        fail "pkg-config names the plug-in '$plugin'"
    [[ -z $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags dorvelnix) ]] ||
        fail "pkg-config --cflags: '$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags dorvelnix)'"

    # The installed tool reads a PIN through the installed plug-in, which it
    # finds by itself, and shows the entry masked.
    output=$(LD_DEBUG=files /usr/bin/dorvelnix-host read-pin --mode 1 --keys '12<clear>1234<enter>' </dev/null 2>"$work/loader")
    echo "$output"
    grep -qx 'readPin (mode 1): 4, the entry ended normally' <<<"$output" || fail "read-pin did not read the entry"
    grep -qx 'entry: \*\*\*\*' <<<"$output" || fail "read-pin did not mask the entry"
    ! grep -q 1234 <<<"$output" || fail "read-pin printed the entry in the clear"
    loaded=$(sed -n 's/.*file=\([^ ]*libdorvelnix\.so\) .*dynamically loaded by.*/\1/p' "$work/loader" | head -n 1)
    [[ -n "$loaded" && $(realpath "$loaded") == "$plugin" ]] || fail "dorvelnix-host loaded '$loaded', not $plugin"

    # The manual page is where man looks (unless dpkg is told to leave pages out).
    if ! grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
        gzip -dc /usr/share/man/man1/dorvelnix-host.1.gz | grep -q '^\.TH DORVELNIX-HOST 1' || fail "no manual page"
    fi

    # A C host compiled against the installed header, by pkg-config alone ...
    local hosts=tests/c_host
    # shellcheck disable=SC2046,SC2086 # the flags are words
    cc $cflags -std=c99 -Wall -Wextra -pedantic -Werror $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags dorvelnix) \
        "$hosts/host.c" "$hosts/host_port.c" "$hosts/plugin_loader.c" -ldl -o "$work/c_host"
    "$work/c_host" "$plugin" >"$work/c_host.out" || {
        cat "$work/c_host.out"
        fail "the C host failed on the installed plug-in"
    }
    tail -n 1 "$work/c_host.out"
    # ... and by find_package, with another compiler.
    rm -rf "$work/cmake_host"
    cmake -S "$hosts" -B "$work/cmake_host" -G Ninja -DCMAKE_C_COMPILER=clang-14 "$@" >/dev/null
    cmake --build "$work/cmake_host" >/dev/null
    ctest --test-dir "$work/cmake_host" --output-on-failure

    # Purged, nothing of it is left: no package, no file it brought, no trace.
    dpkg --purge "${packages[@]}"
    for package in "${packages[@]}"; do
        ! installed "$package" || fail "$package is still installed"
    done
    while read -r path; do
        # Directories the system had before (/usr/bin, ...) stay; nothing else may.
        if [[ -e "$path" && ! -d "$path" ]] || [[ -d "$path" && "$path" == *dorvelnix* ]]; then
            fail "left behind: $path"
        fi
    done <"$work/listed"
    after=$(traces)
    [[ -z "$after" ]] || fail "left behind: $after"
    echo "package: installed, used and purged $(printf '%s ' "${debs[@]##*/}")cleanly"
}

install_use_purge build/test amd64 ""
install_use_purge build/i386 i386 -m32 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/i386-linux.cmake"
