#!/usr/bin/env bash
# The bash completion of vellorin-sort: options, the values of --tags and --layout,
# files after --log and --undo, folders otherwise.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir music && touch job.log

status=0
expect() {   # expect "WORDS..." "EXPECTED COMPLETIONS"
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vellorin_sort 2>/dev/null
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$2" ]; then
    echo "'$1': got '$got', expected '$2'"; status=1
  fi
}
expect "vellorin-sort --mo" "--move"
expect "vellorin-sort --ta" "--tags="
expect "vellorin-sort --tags=i" "id3v1"
expect "vellorin-sort --tags " "all id3v1"
expect "vellorin-sort --lay" "--layout"
expect "vellorin-sort --comp" "--companions"
expect "vellorin-sort --layout {albumartist}" "{albumartist}/{album}"
expect "vellorin-sort --undo j" "job.log"
expect "vellorin-sort --log m" "music"
expect "vellorin-sort -m m" "music"
expect "vellorin-sort -m j" ""
[ $status -eq 0 ] && echo "completion: every case completes as expected"
exit $status
