#!/usr/bin/env python3
"""The Windows build's order of durable steps, as Wine's relay trace shows
the program's own calls: a copy takes its name (NtSetInformationFile,
FileRenameInformation) only after everything written to it was flushed
(FlushFileBuffers), and a moved file's source goes only after the copy's new name was flushed by a
flush of its folder (DeleteFileW).

Runs the engine's tests of a copy job and of a move to another volume under
WINEDEBUG=+relay through the build's Wine runner.
"""

import argparse
import os
import re
import subprocess
import sys

# The program's own calls: those returning into the program's image
# (mingw's i686 programs load at 0x400000), not Wine's calls between its DLLs.
CALL = re.compile(r'^[0-9a-f]+:Call (KERNEL32|ntdll)\.(\w+)\((.*)\) ret=00([4-9a-f][0-9a-f]{5})$')
RETURN = re.compile(r'^[0-9a-f]+:Ret  KERNEL32\.CreateFileW\(\) retval=([0-9a-f]+) ret=00[4-9a-f][0-9a-f]{5}$')
RENAME_CLASS = '0000000a'        # FileRenameInformation
BACKUP_SEMANTICS = 0x02000000    # how a folder is opened


def trace(runner, program, tests):
    env = dict(os.environ, WINEDEBUG='+relay')
    done = subprocess.run([runner, program, '--gtest_filter=' + tests], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors='replace')
    return done.returncode, done.stdout, done.stderr.splitlines()


def check(lines):
    """The faults found, in the trace's order; and how many names and
    removals were checked."""
    faults = []
    dirty = set()          # handles written to since their last flush
    folders = set()        # handles opened as folders
    opening_folder = False
    named_since_folder_flush = False
    renames = removals = 0
    for number, line in enumerate(lines, 1):
        returned = RETURN.match(line)
        if returned:
            if opening_folder:
                folders.add(returned.group(1))
            opening_folder = False
            continue
        call = CALL.match(line)
        if not call:
            continue
        name, args = call.group(2), call.group(3).split(',')
        handle = args[0]
        if name == 'CreateFileW':
            flags = int(args[-2], 16) if len(args) >= 2 else 0
            opening_folder = bool(flags & BACKUP_SEMANTICS)
        elif name == 'WriteFile':
            dirty.add(handle)
        elif name == 'FlushFileBuffers':
            dirty.discard(handle)
            if handle in folders:
                named_since_folder_flush = False
        elif name == 'NtSetInformationFile' and args[-1] == RENAME_CLASS:
            renames += 1
            if handle in dirty:
                faults.append('line %d: a copy named before its bytes were flushed' % number)
            named_since_folder_flush = True
        elif name == 'DeleteFileW' and 'L"D:' in call.group(3):
            # The moved file's source, on the second volume.
            removals += 1
            if named_since_folder_flush:
                faults.append('line %d: a source removed before its copy\'s name was flushed' % number)
    return faults, renames, removals


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runner', required=True)
    parser.add_argument('--program', required=True)
    args = parser.parse_args()
    tests = 'SortJobTest.FilesTaggedIntoArtistFoldersAndUntaggedIntoTheOutputFolder:MoveToAnotherVolume.*'
    status, out, lines = trace(args.runner, args.program, tests)
    if status != 0 or 'PASSED' not in out:
        print(out)
        print('the traced tests failed (status %d)' % status)
        return 1
    if '[  SKIPPED ]' in out:
        print(out)
        print('a traced test was skipped: no second volume to move across')
        return 1
    faults, renames, removals = check(lines)
    print('checked %d names and %d removals of a moved source in %d trace lines'
          % (renames, removals, len(lines)))
    for fault in faults:
        print(fault)
    if renames == 0 or removals == 0:
        print('the trace shows no copy named or no source removed: nothing was checked')
        return 1
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
