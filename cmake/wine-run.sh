#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest: quiet, no add-on prompts,
# in a prefix of its own that uses Wine's null graphics driver, so windows
# (the file queue's hidden list control) work without any X display.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
# Wine reads Linux file names in the locale's character set; the tests' names
# need a UTF-8 one.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX="${VELLORIN_WINE_NULL_PREFIX:-${TMPDIR:-/tmp}/vellorin-wine-null-$(id -u)}"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.vellorin-ready" ]; then
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.vellorin-ready"
  fi
) 9>"$WINEPREFIX.lock"
# Drive D: on another file system (shared memory), for moves across volumes.
drive_d="/dev/shm/vellorin-drive-d-$(id -u)"
mkdir -p "$drive_d" 2>/dev/null && ln -sfn "$drive_d" "$WINEPREFIX/dosdevices/d:" 2>/dev/null
exec wine "$@"
