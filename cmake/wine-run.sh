#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest: quiet, no add-on prompts,
# in a prefix of its own that uses Wine's null graphics driver, so windows
# (the file queue's hidden list control) work without any X display.
#
# Wine reads Linux file names in the locale's character set and takes its
# code page from the locale's language: C.UTF-8 gives Windows-1252. With
# VELLORIN_WINE_LOCALE (say ja_JP.UTF-8, code page 932) the program runs in
# that locale, built here from Debian's locale sources into a folder of our
# own (LOCPATH), so nothing of the system's changes, in a prefix of its own.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX="${VELLORIN_WINE_NULL_PREFIX:-${TMPDIR:-/tmp}/vellorin-wine-null-$(id -u)}"
export LC_ALL=C.UTF-8
locale_name=${VELLORIN_WINE_LOCALE:-}
if [ -n "$locale_name" ]; then
  export WINEPREFIX="$WINEPREFIX-$locale_name"
  export LOCPATH="$WINEPREFIX.locales"
  mkdir -p "$LOCPATH"
  (
    flock 9
    if [ ! -d "$LOCPATH/$locale_name" ]; then
      localedef -i "${locale_name%%.*}" -f UTF-8 "$LOCPATH/$locale_name" >/dev/null 2>&1 || {
        echo "wine-run.sh: could not build the locale $locale_name (Debian's locales package?)" >&2
        exit 1
      }
    fi
  ) 9>"$LOCPATH.lock" || exit 1
  export LC_ALL="$locale_name"
fi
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
# Wine's own process (not the Windows program, whose crashes Wine reports
# as Windows exception codes) now and then dies of SIGSEGV as it exits, after
# the program has ended, when the machine is busy: about 3 runs in 200 with
# twelve at once. That one death is run again, once, and said; any other
# status is the program's own.
wine "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: Wine itself died of SIGSEGV (status 139); running the program once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
