#!/usr/bin/env bash
# 32-bit Linux: the library and the whole test suite built with -m32, so the
# 72-byte record of hosts with 4-byte pointers is what the tests see. The
# installed-package host is built with clang, the library with gcc.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++-multilib clang-14 pkg-config libcli11-dev python3 dpkg-dev file
# Its packages, which a test writes, depend on the i386 runtimes, as
# dpkg-shlibdeps finds them.
need_architecture i386
need_packages libc6:i386 libgcc-s1:i386 libstdc++6:i386

cmake --workflow --preset i386
