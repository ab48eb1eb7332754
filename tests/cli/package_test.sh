#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` of the native build holds the program,
# its manual page and its bash completion under /usr, and depends on what
# the program links. With VELLORIN_INSTALL_TEST=1 it is also installed with
# apt, `man vellorin-sort` is read, and the package is removed again.
#   package_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/vellorin-sort_*.deb)
contents=$(dpkg-deb --contents "$deb")
status=0
for file in ./usr/bin/vellorin-sort ./usr/share/man/man1/vellorin-sort.1 \
            ./usr/share/bash-completion/completions/vellorin-sort; do
  grep -qF " $file" <<<"$contents" || { echo "missing from the package: $file"; status=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || { echo "no dependency on libc6: '$depends'"; status=1; }
[ "$(dpkg-deb --field "$deb" Package)" = vellorin-sort ] || { echo "wrong package name"; status=1; }

if [ "${VELLORIN_INSTALL_TEST:-0}" = 1 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log"; exit 1; }
  man vellorin-sort 2>/dev/null | grep -q 'file music into one folder per artist' \
    || { echo "man vellorin-sort does not show the page"; status=1; }
  vellorin-sort --version | grep -q '^vellorin-sort (Vellorin) ' || status=1
  DEBIAN_FRONTEND=noninteractive apt-get remove -y vellorin-sort >/dev/null 2>&1
fi
[ $status -eq 0 ] && echo "package: $(basename "$deb") holds the program, the manual page and the completion"
exit $status
