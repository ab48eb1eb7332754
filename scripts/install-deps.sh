#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

$sudo_cmd dpkg --add-architecture i386
$sudo_cmd apt-get update -q
$sudo_cmd apt-get install -y -q --no-install-recommends \
    build-essential cmake googletest pkg-config libtag1-dev \
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
    wine wine32:i386 wine64 \
    xvfb xdotool imagemagick x11-utils fonts-wine strace time \
    python3 man-db bsdextrautils dpkg-dev
