#!/usr/bin/env bash
# Builds everything: the native engine, tests and command-line program into
# build/native, and the Windows program and its tests into build/win32.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release
cmake --build build/native -j "$jobs"
# The Windows build's tests compare its tree with the native vellorin-sort's.
cmake -S . -B build/win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DVELLORIN_NATIVE_SORT="$PWD/build/native/cli/vellorin-sort"
cmake --build build/win32 -j "$jobs"
