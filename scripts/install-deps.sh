#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Only what is missing is installed: when every package is there it runs no
# apt-get at all and needs no root.
#
#   install-deps.sh            install what is missing
#   install-deps.sh --missing  only print what is missing, one package a line
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# What each group is for: the builds; Wine; the windows driven under Xvfb;
# the command-line tests (python3, man and col for the manual page, dpkg-dev
# and file for cpack's Debian package, locales for names in other character
# sets); the file systems the tests file onto where root may mount loop
# images (XFS, btrfs, and FAT, exFAT and NTFS with their FUSE drivers); the
# benchmark (strace, time); the code itself (git).
packages=(
  build-essential cmake googletest pkg-config libtag1-dev nlohmann-json3-dev libutf8proc-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64
  xvfb xdotool imagemagick x11-utils fonts-wine
  python3 man-db bsdextrautils dpkg-dev file locales
  xfsprogs btrfs-progs dosfstools exfatprogs exfat-fuse fusefat ntfs-3g
  strace time git ca-certificates
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ "${1:-}" = "--missing" ]; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages and no sudo; as root run: dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd="sudo"
fi
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
fi
$sudo_cmd apt-get update -q
$sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
