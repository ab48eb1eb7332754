#!/usr/bin/env bash
# The benchmark, run on demand and never in CI: builds vellorin-sort and, when
# the cross compiler and Wine are there, the Windows engine's driver; writes
# the corpora under bench/out/ (or $VELLORIN_BENCH_DIR) and prints the table.
#
#   bench/run.sh [--runs N] [--wine-runs N] [--only big|many] [--no-syscalls]
#
# Build folders: build/bench-native and build/bench-win32, or
# $VELLORIN_BENCH_NATIVE_BUILD and $VELLORIN_BENCH_WIN32_BUILD.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
native="${VELLORIN_BENCH_NATIVE_BUILD:-$repo/build/bench-native}"
win32="${VELLORIN_BENCH_WIN32_BUILD:-$repo/build/bench-win32}"
work="${VELLORIN_BENCH_DIR:-$repo/bench/out}"
jobs="$(nproc)"

if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$native" -DCMAKE_BUILD_TYPE=Release -DVELLORIN_TESTS=OFF >/dev/null
fi
cmake --build "$native" -j "$jobs" --target vellorin-sort >/dev/null

# The floor: the least a copy with the job's safety can do (floor_sort.c).
floor=(--floor "$native/floor_sort")
cc -O2 -pthread -o "$native/floor_sort" "$repo/bench/floor_sort.c" || floor=()

driver=()
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  if [ ! -f "$win32/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$win32" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
      -DVELLORIN_TESTS=OFF -DVELLORIN_BENCH=ON >/dev/null
  else
    cmake -DVELLORIN_BENCH=ON "$win32" >/dev/null
  fi
  if cmake --build "$win32" -j "$jobs" --target sort_driver >/dev/null 2>&1; then
    driver=(--driver "$win32/bench/sort_driver.exe")
  else
    echo "run.sh: no Windows driver (the build needs the VELLORIN_BENCH option); no Wine rows" >&2
  fi
else
  echo "run.sh: no mingw-w64 or no Wine; no Wine rows" >&2
fi

exec python3 "$repo/bench/bench.py" --sort "$native/cli/vellorin-sort" "${driver[@]}" "${floor[@]}" \
  --work "$work" "$@"
