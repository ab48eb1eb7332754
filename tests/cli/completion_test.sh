#!/usr/bin/env bash
# The bash completion of vellorin-sort: options, the values of the options
# that take one (--tags, --layout, --rename, --jobs, a file after --log and --undo), in
# every form bash hands them over, folders otherwise.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir music && touch job.log

status=0
# The words as bash makes them: split at blanks and, as "=" is one of its
# word breaks (COMP_WORDBREAKS), around each "=" too: "--tags=i" gives
# "--tags" "=" "i". With WHOLE=1, "=" is no word break.
expect() {   # expect "WORDS..." "EXPECTED COMPLETIONS"
  local line=$1
  [ "${WHOLE:-0}" = 1 ] || line=${line//=/ = }
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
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
expect "vellorin-sort --tags=" "all id3v1"
expect "vellorin-sort --tags " "all id3v1"
expect "vellorin-sort -m --tags a" "all"
expect "vellorin-sort --jobs=" "1 2 4 8"
expect "vellorin-sort --jobs 8" "8"
expect "vellorin-sort --lay" "--layout"
expect "vellorin-sort --comp" "--companions"
expect "vellorin-sort --layout {albumartist}" "{albumartist}/{album} {albumartist}/{album}/{disc}"
expect "vellorin-sort --layout={albumartist}" "{albumartist}/{album} {albumartist}/{album}/{disc}"
expect "vellorin-sort --layout {albumartist}/{album}/{d" "{albumartist}/{album}/{disc}"
expect "vellorin-sort --layout {albumartist}/{year}-{al" "{albumartist}/{year}-{albumartist} {albumartist}/{year}-{album}"
expect "vellorin-sort --layout Music/{t" "Music/{track} Music/{title}"
expect "vellorin-sort --layout {year}/{album}" ""
expect "vellorin-sort --ren" "--rename"
expect "vellorin-sort --rename " "{artist} {albumartist} {album} {year} {genre} {disc} {track} {title}"
expect "vellorin-sort --rename {tr" "{track}"
expect "vellorin-sort --rename={track}-{t" "{track}-{track} {track}-{title}"
expect "vellorin-sort --rename {track}/x" ""
expect "vellorin-sort --undo j" "job.log"
expect "vellorin-sort --undo=j" "job.log"
expect "vellorin-sort --log m" "music"
expect "vellorin-sort --log=m" "music"
WHOLE=1 expect "vellorin-sort --tags=i" "--tags=id3v1"
WHOLE=1 expect "vellorin-sort --log=j" "--log=job.log"
WHOLE=1 expect "vellorin-sort --layout={g" "--layout={genre}/{artist}"
WHOLE=1 expect "vellorin-sort --layout={genre}/{ti" "--layout={genre}/{title}"
expect "vellorin-sort -m m" "music"
expect "vellorin-sort -m j" ""
[ $status -eq 0 ] && echo "completion: every case completes as expected"
exit $status
