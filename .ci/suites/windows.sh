#!/usr/bin/env bash
# Windows: dorvelnix.dll and dorvelnix-host.exe cross-built with mingw-w64 for
# i686 and x86_64, every test run under wine (the serial port's through a
# pseudo-terminal behind the prefix's COM9), and the release zip written for
# each (the tests check its files and version resources). The
# installed-package host is built with clang for the same target, the DLL
# with gcc.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# 32-bit programs under wine need the i386 architecture's wine32.
need_architecture i386
need_packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 clang-14 pkg-config groff-base \
    libcli11-dev python3 tmux

# Under wine every test program, and each child of every check it runs, is
# a process of the emulator's, far heavier than a native one, and busy: one
# test to a processor, at most eight at once. Four to a processor, as the
# native suites run, starved them until checks ran past their limits.
processors=$(nproc)
export CTEST_PARALLEL_LEVEL=$((processors < 8 ? processors : 8))

# 32-bit: every test, and the zip.
cmake --workflow --preset package-mingw-i686
# 64-bit: every test but check's own, whose code is the same for both widths
# and which the 32-bit run has just judged whole (the table of every test
# plug-in, which judges 64-bit DLLs through check, runs here too), and the
# zip.
cmake --preset mingw-x86_64
cmake --build --preset mingw-x86_64
ctest --preset mingw-x86_64-beside-i686
cpack --preset mingw-x86_64
# The host's tests of its Windows code again, a few times in a row, where
# races show only now and then (as the repeat suite does on Linux).
ctest --preset repeat-mingw-x86_64
