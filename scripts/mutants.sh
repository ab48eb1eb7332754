#!/usr/bin/env bash
# The mutant check, run on demand (never in CI): plants each fault of the
# table below in turn (one line of the source changed), builds the build
# that has that code, runs the tests named for it, and says whether they
# caught it. A
# guard between the user and a lost or misplaced file whose fault survives
# needs a test; a fault that changes nothing is marked "equivalent" in the
# table, with why.
#
#   bash scripts/mutants.sh            # every row
#   bash scripts/mutants.sh 3 5        # rows 3 and 5
#
# The build folder is build/native (or $VELLORIN_NATIVE_BUILD), built first
# by scripts/build.sh. A fault in code only the Windows build has (files
# ending _win32.cpp or _utf16.cpp, and ui/) is built and tested in
# build/win32 (or $VELLORIN_WIN32_BUILD) instead, its tests under Wine (in
# the prefix VELLORIN_WINE_NULL_PREFIX names, when set). Each planted file is
# put back as it was, whatever happens (the script works on a copy kept
# beside it until the row ends).
set -uo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
native="${VELLORIN_NATIVE_BUILD:-$repo/build/native}"
win32="${VELLORIN_WIN32_BUILD:-$repo/build/win32}"
table="$repo/scripts/mutants.txt"

exec python3 - "$repo" "$native" "$win32" "$table" "$@" <<'EOF'
import os, shutil, subprocess, sys

repo, native, win32, table = sys.argv[1:5]
only = {int(n) for n in sys.argv[5:]}

def build_of(path):
    windows_only = path.endswith(("_win32.cpp", "_utf16.cpp")) or path.startswith("ui/")
    return win32 if windows_only else native

def rows():
    # A row, its fields split by tabs: file, the text as it is, the text as
    # planted, the tests that must catch it (ctest -R), and for a fault that
    # changes nothing "equivalent: why".
    number = 0
    with open(table, encoding="utf-8") as text:
        for line in text:
            if not line.strip() or line.startswith("#"):
                continue
            number += 1
            fields = [field.strip() for field in line.rstrip("\n").split("\t")]
            yield number, fields

def run(argv, build):
    return subprocess.run(argv, cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

def make(build):
    return run(["cmake", "--build", ".", "-j", str(os.cpu_count() or 2)], build)

# Tests under Wine run six at once, as in the Windows build's own runs: more
# only slow each other down.
def jobs(build):
    return str(min(os.cpu_count() or 2, 6) if build == win32 else os.cpu_count() or 2)

chosen = [(number, fields) for number, fields in rows() if not only or number in only]
for build in sorted({build_of(fields[0]) for number, fields in chosen}):
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        print("mutants.sh: no build in %s (run scripts/build.sh first)" % build, file=sys.stderr)
        sys.exit(2)

caught = survived = equivalent = 0
planted = set()
for number, fields in chosen:
    path, before, after, tests = fields[:4]
    why = fields[4] if len(fields) > 4 else ""
    build = build_of(path)
    source = os.path.join(repo, path)
    kept = source + ".mutant-original"
    shutil.copyfile(source, kept)
    try:
        with open(source, encoding="utf-8") as text:
            content = text.read()
        if content.count(before) != 1:
            print("%2d  %-8s %s: the line is not there once: %s" % (number, "STALE", path, before))
            continue
        with open(source, "w", encoding="utf-8") as text:
            text.write(content.replace(before, after))
        planted.add(build)
        if make(build) != 0:
            print("%2d  %-8s %s (does not build)" % (number, "CAUGHT", path))
            caught += 1
            continue
        failed = run(["ctest", "-j", jobs(build), "--timeout", "300", "-R", tests], build) != 0
    finally:
        # Put back with a new time, so the build makes it again: the planted
        # file's object is newer than the original's time.
        shutil.move(kept, source)
        os.utime(source)
    if failed:
        caught += 1
        verdict = "CAUGHT"
    elif why.startswith("equivalent"):
        equivalent += 1
        verdict = "EQUIV"
    else:
        survived += 1
        verdict = "SURVIVED"
    print("%2d  %-8s %s: %s -> %s%s" % (number, verdict, path, before, after, ("  (" + why + ")") if why else ""),
          flush=True)
for build in planted:
    make(build)   # the tree as it is
counted = caught + survived
print("caught %d of %d (%.0f %%), %d equivalent" % (caught, counted, 100.0 * caught / max(counted, 1), equivalent))
sys.exit(1 if survived else 0)
EOF
