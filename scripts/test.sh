#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the engine
# natively and under Wine, the command-line program, and the Windows program
# driven under Wine and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# One Wine prefix for the whole run, made before the tests start in parallel.
export WINEPREFIX="$(mktemp -d /tmp/vellorin-wine.XXXXXX)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

status=0
ctest --test-dir build/native --output-on-failure -j "$(nproc)" || status=1
ctest --test-dir build/win32 --output-on-failure -j "$(nproc)" || status=1
exit $status
