#!/usr/bin/env bash
# The check that TagLib reads of different files are safe at once, run on
# demand: Debian's TagLib source (apt-get source, which needs a deb-src line
# and dpkg-dev) built with ThreadSanitizer, the engine tests and
# vellorin-sort built with it against that TagLib, then
# - the tag reader tests (eight threads reading every sample at once) and
#   the workers' test, and
# - vellorin-sort --jobs 8 over twenty copies of every sample file, with the
#   artist, the album artist and a move,
# each of which must end without a ThreadSanitizer report.
#
#   fuzz/tsan.sh [work folder, default build/tsan-taglib]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath -m "${1:-$repo/build/tsan-taglib}")"
mkdir -p "$work"
cd "$work"
if [ ! -d prefix ]; then
  apt-get source -q taglib >/dev/null
  source_dir="$(find . -maxdepth 1 -type d -name 'taglib-*' | head -n 1)"
  cmake -S "$source_dir" -B taglib-build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_C_FLAGS="-fsanitize=thread -g" \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null 2>&1
  cmake --build taglib-build -j "$(nproc)" >/dev/null 2>&1
  cmake --install taglib-build >/dev/null
fi
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" cmake -S "$repo" -B vellorin \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -Wl,-rpath,$work/prefix/lib" >/dev/null
cmake --build vellorin -j "$(nproc)" --target engine_tests vellorin-sort >/dev/null

export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
vellorin/tests/engine/engine_tests --gtest_filter='ReadTagArtist.*:SortJobTest.SeveralWorkers*' \
  >tests.log 2>&1 || { tail -n 40 tests.log; echo "tsan.sh: the tests failed or raced"; exit 1; }
tree="$work/tree"
rm -rf "$tree"
for copy in $(seq 1 20); do
  mkdir -p "$tree/in/$copy"
  cp "$repo"/tests/fixtures/tags/*.* "$tree/in/$copy/"
  rm -f "$tree/in/$copy/make_samples.sh"
done
for flags in "" "--album-artist" "--move"; do
  rm -rf "$tree/out" "$tree/work"
  cp -r "$tree/in" "$tree/work"
  status=0
  vellorin/cli/vellorin-sort --jobs 8 --quiet $flags "$tree/work" "$tree/out" >sort.log 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    tail -n 40 sort.log; echo "tsan.sh: vellorin-sort --jobs 8 $flags raced or failed ($status)"; exit 1
  fi
done
echo "tsan.sh: no ThreadSanitizer report: tag reader tests, workers' test, vellorin-sort --jobs 8"
