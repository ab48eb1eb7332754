#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the engine
# natively and under Wine, the command-line program, and the Windows program
# driven under Wine and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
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

status=0
ctest --test-dir build/native --output-on-failure -j "$(nproc)" || status=1
ctest --test-dir build/win32 --output-on-failure -j "$(nproc)" || status=1
exit $status
