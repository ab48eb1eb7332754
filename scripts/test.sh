#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the engine
# natively and under Wine, the command-line program, and the Windows program
# driven under Wine and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine reads Linux file names in the locale's character set, and the tests
# expect the one UTF-8 locale every Debian has (a fresh one has no other).
export LC_ALL=C.UTF-8
bash scripts/install-deps.sh
bash scripts/build.sh

# Fresh Wine prefixes for this run: one with the null graphics driver for the
# engine's test program, one for the tests that drive the real windows.
work="$(mktemp -d /tmp/vellorin-test.XXXXXX)"
export VELLORIN_WINE_NULL_PREFIX="$work/wine-null"
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  WINEPREFIX="$VELLORIN_WINE_NULL_PREFIX" wineserver -k >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# Each build's tests; a failure does not stop the other build's run.
failed=()
for build in build/native build/win32; do
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  if ! ctest --test-dir "$build" --output-on-failure -j "$(nproc)"; then
    programs=$(python3 scripts/failed_programs.py "$build" | paste -sd ' ' -)
    failed+=("${build#build/}: ${programs:-ctest itself}")
  fi
done

# The last line says it all.
if [ ${#failed[@]} -eq 0 ]; then
  echo "ALL TESTS PASSED"
  exit 0
fi
(IFS=';'; echo "TESTS FAILED in ${failed[*]}" | sed 's/;/; /g')
exit 1
