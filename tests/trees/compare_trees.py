#!/usr/bin/env python3
"""The Windows engine and vellorin-sort --tags=id3v1 give the same tree.

    compare_trees.py --wine-run cmake/wine-run.sh --driver sort_driver.exe \
                     --native build/native/cli/vellorin-sort

Writes one awkward corpus (case variants, names Windows refuses, device
names, trailing dots and spaces, separators, Windows-1252 bytes, file and
folder names in scripts Windows-1252 lacks, fullwidth look-alikes of "\\"
and ".", a link to a folder outside the input), sorts a copy of it with each
build, the Windows one under Wine, and compares the two output trees name
for name and byte for byte. An ID3v1 artist written in UTF-8 is read as
Windows-1252 by both.

Wine shows a Linux link to a folder as a reparse point, so both builds leave
it out ("link not taken"); a Linux link to a file Wine follows unseen, so
the corpus holds none.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from collection_files import id3v1_tag, tree_of, write_file  # noqa: E402

# (folder below the input, file name, artist field bytes or None for no tag).
# Of the case variants of one artist, each sits one folder deeper than the
# one before: a folder's files are queued before its sub-folders', so the
# first spelling is the same in both builds whatever order a listing gives.
CORPUS = [
    ("", "coil1.mp3", b"Coil"),
    ("later", "coil2.mp3", b"COIL"),
    ("later/again", "coil3.mp3", b"cOiL"),
    ("", "nurse.mp3", b"NURSE WITH WOUND"),      # a folder already in the output
    ("", "aerzte1.mp3", b"\xc4rzte"),            # Windows-1252 A and a with diaeresis
    ("later", "aerzte2.mp3", b"\xe4RZTE"),
    ("", "caron1.mp3", b"\x8aUMA"),              # S with caron, both cases
    ("later", "caron2.mp3", b"\x9auma"),
    ("", "ydiaer1.mp3", b"\x9fES"),              # capital Y with diaeresis
    ("later", "ydiaer2.mp3", b"\xffes"),
    ("", "sharp.mp3", b"Stra\xdfe"),             # sharp s has no simple capital
    ("later", "sharp2.mp3", b"STRASSE"),
    # What Windows refuses in a name.
    ("", "refused.mp3", b'What? Who* "Me" <x>|'),
    ("", "tab.mp3", b"Tab\there"),
    ("", "control.mp3", b"Bell\x07\x1f"),
    ("", "slash.mp3", b"AC/DC"),
    ("", "backslash.mp3", b"AC\\DC"),
    ("", "colon.mp3", b"C:evil"),
    # Device names. (The files themselves have ordinary names: a file named
    # like a device cannot even be opened on Windows.)
    ("", "device-con.mp3", b"CON"),
    ("", "device-nul.mp3", b"NUL"),
    ("", "device-com1.mp3", b"COM1"),
    ("", "device-lpt9.mp3", b"LPT9.mp3"),
    ("", "device-aux.mp3", b"Aux"),
    ("", "device-prn.mp3", b"prn  "),
    ("", "device-condot.mp3", b"con.x"),
    ("", "device-com9.mp3", b"Com9."),
    ("", "device-console.mp3", b"CONSOLE"),
    # Dots and spaces.
    ("", "dot.mp3", b"."),
    ("", "dotdot.mp3", b".."),
    ("", "dots.mp3", b" . . "),
    ("", "trailing.mp3", b"Trailing..."),
    ("", "leading.mp3", b"  Leading"),
    # Windows-1252 bytes, the five it leaves unassigned among them.
    ("", "latin1.mp3", b"Mot\xf6rhead"),
    ("", "quotes.mp3", b"\x93Quoted\x94 \x80"),
    ("", "unassigned.mp3", b"Gap \x81\x8d\x8f\x90\x9d"),
    ("", "nbsp.mp3", b"\xa0Space"),
    # UTF-8 bytes: Windows-1252 letters to both builds.
    ("", "utf8.mp3", b"Mot\xc3\xb6rhead"),
    ("", "del.mp3", b"Del\x7f"),
    ("", "full.mp3", b"A" * 30),
    # No artist.
    ("", "untagged.mp3", None),
    ("", "blank.mp3", b" " * 30),
    ("later", "untagged2.flac", None),
    # Names outside Windows-1252, and look-alikes of separators and dots.
    ("", "Кино - Группа крови.mp3", b"Kino"),
    ("Русский", "песня.mp3", b"Kino"),
    ("", "夜に駆ける.mp3", b"YOASOBI"),
    ("", "🎵 emoji 🎸.mp3", None),
    ("", "＼..＼secret.txt", None),
    ("．．", "two dots.mp3", b"Dots"),
    ("．", "one dot.mp3", b"Dots"),
    ("d．", "d with dot.mp3", b"Dots"),
    ("d", "plain d.mp3", b"Dots"),
]

# Beside each build's input: what a best-fit reading of "＼..＼secret.txt"
# would reach, and the folder that the input's link leads to.
OUTSIDE = [("secret.txt", None), ("linked/outside.mp3", b"Outside")]
LINKED_FOLDER = "a link to a folder"


def write_files(root, files):
    for index, (name, artist) in enumerate(files):
        body = bytes((index * 7 + i) % 251 for i in range(300 + index))
        write_file(os.path.join(root, name),
                   body + (id3v1_tag(artist, title="Title") if artist is not None else b""))


def write_corpus(root):
    write_files(root, [(os.path.join(folder, name), artist) for folder, name, artist in CORPUS])
    outside = os.path.dirname(root)
    write_files(outside, [(name, artist) for name, artist in OUTSIDE])
    os.symlink(os.path.join(outside, "linked"), os.path.join(root, LINKED_FOLDER))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--native", required=True)
    args = parser.parse_args()
    if not os.access(args.native, os.X_OK):
        print(f"no native vellorin-sort at {args.native}: build the native program first "
              "(scripts/build.sh builds both)")
        return 1

    work = tempfile.mkdtemp(prefix="vellorin-trees-")
    try:
        for build in ("windows", "linux"):
            write_corpus(os.path.join(work, build, "in"))
            os.makedirs(os.path.join(work, build, "out", "Nurse With Wound"))
        windows = subprocess.run(
            [args.wine_run, args.driver, windows_path(os.path.join(work, "windows", "in")),
             windows_path(os.path.join(work, "windows", "out"))],
            capture_output=True, text=True, timeout=240)
        linux = subprocess.run(
            [args.native, "--tags=id3v1", os.path.join(work, "linux", "in"),
             os.path.join(work, "linux", "out")],
            capture_output=True, text=True, timeout=60)

        # Each build leaves out the link alone, and says so.
        failures = []
        if windows.returncode != 1 or "left 0 " not in windows.stdout \
                or "omitted 1" not in windows.stdout or "link not taken" not in windows.stderr:
            failures.append(f"the Windows engine did not file all but the link (exit "
                            f"{windows.returncode}): {windows.stdout}{windows.stderr}")
        if linux.returncode != 1 or "link not taken: 1" not in linux.stdout \
                or not re.search(r"left in place:\s+0\n", linux.stdout):
            failures.append(f"vellorin-sort did not file all but the link (exit {linux.returncode}):\n"
                            f"{linux.stdout}{linux.stderr}")
        for build in ("windows", "linux"):
            with open(os.path.join(work, build, "secret.txt"), "rb") as outside:
                if outside.read(300) != bytes(i % 251 for i in range(300)):
                    failures.append(f"{build}: the file outside the input changed")
        windows_tree = tree_of(os.path.join(work, "windows", "out"))
        linux_tree = tree_of(os.path.join(work, "linux", "out"))
        for name in sorted(set(windows_tree) | set(linux_tree)):
            if name not in linux_tree:
                failures.append(f"only the Windows engine made {name!r}")
            elif name not in windows_tree:
                failures.append(f"only vellorin-sort made {name!r}")
            elif windows_tree[name] != linux_tree[name]:
                failures.append(f"{name!r} differs")
        for build, found in (("windows", windows_tree), ("linux", linux_tree)):
            if any(name.endswith(b"outside.mp3") or name == b"secret.txt" for name in found):
                failures.append(f"{build}: a file from outside the input was filed")
        if len(linux_tree) != len(CORPUS):
            failures.append(f"{len(linux_tree)} files filed of {len(CORPUS)}")
        for failure in failures:
            print(failure)
        if failures:
            return 1
        print(f"the same tree from both builds: {len(linux_tree)} files in "
              f"{len({os.path.dirname(n) for n in linux_tree})} folders")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
