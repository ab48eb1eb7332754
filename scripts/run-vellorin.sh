#!/usr/bin/env bash
# Installs what is needed, builds everything and starts Vellorin.exe under Wine.
# Without a display (DISPLAY unset) it starts a virtual one with Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1024x768x24 >/dev/null 2>&1 &
  export DISPLAY=:77
  echo "No display: Vellorin runs on the virtual display :77 (Xvfb)."
fi
exec wine build/win32/ui/Vellorin.exe
