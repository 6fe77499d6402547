#!/usr/bin/env bash
# The library alone (-DBUILD_TESTING=OFF) builds with nothing but a compiler
# and CMake: gcc, clang and mingw-w64 for both Windows targets, warnings as
# errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ clang-14 g++-mingw-w64-i686 g++-mingw-w64-x86-64

build_library() {
    local name=$1
    shift
    rm -rf "build/library-only/$name"
    cmake -S . -B "build/library-only/$name" -G Ninja -DBUILD_TESTING=OFF -DDORVELNIX_BUILD_TOOLS=OFF -DDORVELNIX_WERROR=ON \
        "$@" >/dev/null
    cmake --build "build/library-only/$name"
}

build_library gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build_library clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
build_library mingw-i686 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
build_library mingw-x86_64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake

# Naming no build type, as the README's library-only command does, builds
# optimised.
build_library no-build-type
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/library-only/no-build-type/CMakeCache.txt
