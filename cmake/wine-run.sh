#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: quiet, no add-on prompts, in
# the prefix the test script prepared (or a private one made here).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="${TMPDIR:-/tmp}/vellorin-wine-$(id -u)"
fi
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
exec wine "$@"
