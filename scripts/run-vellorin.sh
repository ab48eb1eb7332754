#!/usr/bin/env bash
# Starts Vellorin.exe under Wine, like any program.
#
# - Installs only what is missing (scripts/install-deps.sh): when every
#   package is there, no apt-get runs and no root is needed.
# - Builds the program only when its build is missing or out of date: the
#   build folder is configured once, and an up-to-date build costs a second.
# - With a display (DISPLAY set), the program opens on the user's desktop.
#   Without one, it starts a private Xvfb and runs the program inside a Wine
#   virtual desktop, which gives the windows their frames; that Xvfb is
#   stopped when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/win32
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
fi
cmake --build "$build" --target Vellorin -j "$(nproc)"
program="$build/ui/Vellorin.exe"

export WINEDEBUG=${WINEDEBUG:--all}
# Wine reads Linux file names in the locale's character set: in a locale that
# is not UTF-8 (a fresh Debian's C locale), every name beyond ASCII would be
# garbled, so then the one UTF-8 locale every Debian has.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Everything this start makes for itself goes when it ends.
run_dir=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
}
trap cleanup EXIT

# Wine's own Tahoma draws the dialog font the windows are sized for; Wine
# finds it through fontconfig, as in the tests.
if [ -z "${FONTCONFIG_FILE:-}" ] && [ -d /usr/share/wine/fonts ]; then
  cat > "$run_dir/fonts.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>/usr/share/wine/fonts</dir>
</fontconfig>
XML
  export FONTCONFIG_FILE="$run_dir/fonts.conf"
fi

if [ -n "${DISPLAY:-}" ]; then
  wine "$program"
  exit 0
fi

# A free display number, chosen by Xvfb itself and written once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run_dir/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$run_dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start." >&2; exit 1; }
  sleep 0.1
done
[ -s "$run_dir/display" ] || { echo "Xvfb did not start." >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$run_dir/display")"
echo "No display: Vellorin runs on the virtual display $DISPLAY (Xvfb, process $xvfb)."
# The Wine desktop gives the windows their frames, and ends when the program does.
wine explorer /desktop=Vellorin,1024x768 "$program"
