#!/usr/bin/env python3
"""The same sort job as vellorin-sort, as a user would write it with Python's
standard library alone: the benchmark's peer, not part of the program.

  reference_sort.py [--move] INPUT OUTPUT

Walks INPUT, reads each file's ID3v1 artist (the last 128 bytes), and copies
the file (256 KiB shutil.copyfileobj into a temporary name, then os.rename)
or moves it (os.rename, never over an existing file) into OUTPUT/ARTIST/, or
into OUTPUT itself when there is no artist. Folder names follow vellorin-sort's
rules, so both leave the same tree.
"""

import os
import re
import shutil
import sys

BLOCK = 262144


def read_artist(path):
    try:
        with open(path, "rb") as source:
            source.seek(-128, os.SEEK_END)
            tag = source.read(128)
    except OSError:
        return b""
    if tag[:3] != b"TAG":
        return b""
    return tag[33:63].split(b"\0", 1)[0].rstrip(b" ")


REFUSED = re.compile(rb'[\x00-\x1f\\/:*?"<>|]')
DEVICE = re.compile(rb"(?i)(CON|PRN|AUX|NUL|COM[0-9\xb9\xb2\xb3]|LPT[0-9\xb9\xb2\xb3])(?= *(\.|$))")


def folder_name(artist):
    name = REFUSED.sub(b"_", artist).rstrip(b". ")
    name = DEVICE.sub(rb"\1_", name, count=1) if DEVICE.match(name) else name
    # Windows-1252, as the Windows program reads it (UTF-8 bytes too); the
    # five bytes it leaves unassigned as Windows reads them.
    return "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in name)


def main():
    args = sys.argv[1:]
    move = args[:1] == ["--move"]
    if move:
        args = args[1:]
    if len(args) != 2:
        print(__doc__.splitlines()[3].strip(), file=sys.stderr)
        return 2
    source_root, output = (os.path.abspath(a) for a in args)
    os.makedirs(output, exist_ok=True)

    # The whole tree first, so nothing written below the input is taken.
    queue = []
    for folder, subfolders, files in os.walk(source_root):
        subfolders[:] = [name for name in subfolders if not name.startswith(".")]
        queue.extend(os.path.join(folder, name) for name in files)

    left = 0
    for source in queue:
        folder = os.path.join(output, folder_name(read_artist(source)))
        os.makedirs(folder, exist_ok=True)
        destination = os.path.join(folder, os.path.basename(source))
        try:
            if move:
                if os.path.exists(destination):
                    left += 1
                    continue
                os.rename(source, destination)
            else:
                temporary = os.path.join(folder, ".partial-" + os.path.basename(source))
                with open(source, "rb") as inp, open(temporary, "wb") as out:
                    shutil.copyfileobj(inp, out, BLOCK)
                os.rename(temporary, destination)
        except OSError as error:
            print("left %s: %s" % (source, error), file=sys.stderr)
            left += 1
    print("%d filed, %d left" % (len(queue) - left, left))
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
