#!/usr/bin/env python3
"""Names the test programs behind the tests that failed in ctest's last run
of a build folder, one per line: a gtest program by its file name, a test
driven by a script by the test's own name.

    failed_programs.py BUILD_DIR
"""
import json
import os
import subprocess
import sys


# Programs that only run a script: the test's own name says what it drives.
SHELLS = ("bash", "sh", "dash")


def program_of(test):
    command = test.get("command") or []
    for argument in command:
        name = os.path.basename(argument)
        if name.startswith("python") or name in SHELLS:
            return test["name"]          # a script's test, run by its interpreter
        if name.endswith(".sh"):
            continue                     # the emulator that runs a Windows program
        return name[:-4] if name.endswith(".exe") else name
    return test["name"]


def main():
    build = sys.argv[1]
    log = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
    if not os.path.exists(log):
        return 0
    with open(log) as lines:
        failed = {line.strip().split(":", 1)[1] for line in lines if ":" in line}
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    tests = json.loads(listing)["tests"]
    programs = {program_of(test) for test in tests if test["name"] in failed}
    # A failed test that the listing no longer knows still counts.
    programs |= failed - {test["name"] for test in tests}
    for program in sorted(programs):
        print(program)
    return 0


if __name__ == "__main__":
    sys.exit(main())
