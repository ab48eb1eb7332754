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
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ -n "${DISPLAY:-}" ]; then
  wine "$program"
  exit 0
fi

# A free display number, chosen by Xvfb itself and read back from a pipe.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 100); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start." >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$number_file")"
echo "No display: Vellorin runs on the virtual display $DISPLAY (Xvfb, process $xvfb)."
# The Wine desktop ends when the program does.
wine explorer /desktop=Vellorin,1024x768 "$program"
