#!/usr/bin/env bash
# The manual page renders without a warning and names every option that
# `vellorin-sort --help` lists.
#   man_page_test.sh PAGE PROGRAM
set -euo pipefail
page=$1 program=$2
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man reports:"; echo "$warnings"; exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
status=0
for option in $("$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
  if ! grep -qF -- "$option" <<<"$text"; then
    echo "the manual page does not name $option"; status=1
  fi
done
[ $status -eq 0 ] && echo "manual page: renders without warnings and names every option"
exit $status
