#!/usr/bin/env python3
"""Writes the benchmark's corpora: the same bytes for the same key, every time.

  make_corpus.py ROOT [--key N] [--big-files N] [--only big|many]
  make_corpus.py ROOT --many-files N [--key N]

ROOT/big      about 400 files of about 5 MB in 40 folders (about 2 GB)
ROOT/many     20,000 files of 4 KiB in 200 folders
ROOT/many-N   with --many-files N alone: N files like "many"'s, 100 a folder

About 85% of the files end in an ID3v1 tag naming one of about 50 artists,
awkward ones among them (separators, dots, spaces, bytes that are not
UTF-8, a field with no zero byte); the rest carry no tag. In "many", most
tagged files also begin with an ID3v2.4 tag (1 KiB with its padding, as
taggers write it) that names the same artist as --tags=id3v1 reads the
ID3v1 field (Windows-1252; every file whose field is UTF-8 has one, since
--tags=all reads such a field alone as UTF-8), so every tag choice files them
into the same tree. Every file name is
unique within its corpus, so a flat rename of the whole tree never collides.
A corpus already written with the same parameters is left as it is: ROOT/NAME.json
records what was written and is only written once the corpus is whole.
"""

import argparse
import json
import os
import random
import shutil
import sys

BLOCK = 262144

# Raw artist fields (bytes as they stand in the tag, at most 30).
ARTISTS = [
    b"Northwind Choir", b"The Lanterns", b"Mara Quell", b"Ostrava Brass Band",
    b"Kettle & Hum", b"Juniper Lane", b"Dust Orchard", b"Velvet Ferns",
    b"Sol Amarillo", b"Harbour Lights", b"Tomas Brenner Trio", b"Quiet Engines",
    b"Little Anvil", b"Paper Moons", b"Greyfield", b"Ada Korvin",
    b"The Marrow Set", b"Cinder Avenue", b"Loam", b"Hollis & Wren",
    b"Moth Parade", b"Eastern Static", b"Bellweather", b"Rue Saint Clair",
    b"Oyster Cult Revival", b"Fenwick Strings", b"Blue Lantern Quartet",
    b"Kiri Tanaka", b"The Overpass", b"Salt Meridian",
    # Awkward ones: what the folder naming rules exist for.
    b"Black/White",                      # a separator becomes one folder level
    b"Back\\Slash",                      # the other separator
    b"Ratio: Two",                       # a drive-letter colon
    b" Leading Space",                   # kept
    b"Trailing Spaces" + b" " * 15,      # cut by the reader
    b"...",                              # only dots: no artist
    b"Dots At The End...",               # trailing dots cut
    b"Thirty Characters Exactly Here",   # no zero byte in the field
    b"Caf\xe9 Noir",                     # Latin-1 byte, not UTF-8
    b"\x80uro Dance",                    # Windows-1252 euro sign
    b"Bj\xc3\xb6rk Tribute",             # already UTF-8
    b"Zero\x00Then Junk",                # text after a zero byte is dropped
    b"   ",                              # spaces only: no artist
    b"Na\xefve Sound",
    b"Stra\xdfe 7",
    b"O'Brien \"Live\"",
    b"Percent 100% & More",
    b"#hashtag [remix]",
    b"a",
    b"Semi;Colon, Comma",
]


def artist_weights(count):
    # A few artists own much of a collection, most own little.
    return [1.0 / (rank + 1) ** 0.6 for rank in range(count)]


def id3v1_tag(artist, rng):
    track = rng.randrange(1, 100)
    tag = (b"TAG" + (b"Track %d" % track).ljust(30, b"\0") + artist.ljust(30, b"\0")[:30]
           + b"Album".ljust(30, b"\0") + b"2005" + b"\0" * 29 + bytes([track]) + b"\x0c")
    assert len(tag) == 128
    return tag


def id3v2_frame(frame_id, text):
    body = b"\x03" + text.encode("utf-8")   # UTF-8, ID3v2.4's own encoding
    return frame_id + syncsafe(len(body)) + b"\0\0" + body


def syncsafe(number):
    return bytes((number >> shift) & 0x7F for shift in (21, 14, 7, 0))


def id3v1_artist_text(field):
    """The ID3v1 artist field as --tags=id3v1 names the folder: Windows-1252."""
    text = field[:30].split(b"\0", 1)[0].rstrip(b" ")
    return "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in text)


def reads_as_utf8(field):
    """Whether --tags=all reads an ID3v1 artist field as UTF-8 (no ID3v2 tag
    before it): then only an ID3v2 tag with the Windows-1252 reading gives
    both tag choices one tree."""
    text = field[:30].split(b"\0", 1)[0]
    try:
        return text.decode("utf-8") != text.decode("latin-1")
    except UnicodeDecodeError:
        return False


def id3v2_tag(artist, track, size=1024):
    """An ID3v2.4 tag of `size` bytes, padding included."""
    frames = id3v2_frame(b"TIT2", "Track %d" % track)
    text = id3v1_artist_text(artist)
    if text:
        frames += id3v2_frame(b"TPE1", text)
    return b"ID3\x04\x00\x00" + syncsafe(size - 10) + frames.ljust(size - 10, b"\0")


def many_name(files):
    """The folder (and record) of the set --many-files N writes."""
    return "many-%d" % files


def plan(kind, rng, big_files, many_files=20000):
    """(relative path, size, artist or None, with an ID3v2 tag) for every file."""
    if kind == "many":
        files, folders = many_files, max(1, many_files // 100)
        sizes = [4096] * files
    else:
        files, folders = big_files, max(1, round(big_files / 10))
        # Around 5 MB; a few exactly on a block edge and one byte past it.
        sizes = [5_000_000 + rng.randrange(-400_000, 400_000) for _ in range(files)]
        for index in range(0, files, 37):
            sizes[index] = 19 * BLOCK + (index // 37) % 2
    weights = artist_weights(len(ARTISTS))
    entries = []
    for index in range(files):
        folder = "d%03d" % (index % folders)
        name = "%s-%05d.mp3" % (kind, index)
        artist = rng.choices(ARTISTS, weights)[0] if rng.random() < 0.85 else None
        with_id3v2 = kind == "many" and artist is not None and (rng.random() < 0.8
                                                                or reads_as_utf8(artist))
        entries.append((folder + "/" + name, sizes[index], artist, with_id3v2))
    return entries


def write_corpus(root, kind, key, big_files, many_files=20000, name=None):
    rng = random.Random("%s:%d" % (kind, key))
    entries = plan(kind, rng, big_files, many_files)
    # Big files draw their bytes from one keyed pool at keyed offsets, so
    # 2 GB are written quickly and every file still differs from the next.
    pool = rng.randbytes(8 * 1024 * 1024)
    target = os.path.join(root, name or kind)
    if os.path.exists(target):
        shutil.rmtree(target)
    total = 0
    for relative, size, artist, with_id3v2 in entries:
        path = os.path.join(target, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tag = id3v1_tag(artist, rng) if artist is not None else b""
        body = size - len(tag)
        header = relative.encode().ljust(64, b"\0")
        if with_id3v2:
            header = id3v2_tag(artist, track=int(relative[-9:-4]) % 100) + header
        with open(path, "wb") as out:
            out.write(header[:body])
            written = min(body, len(header))
            while written < body:
                start = rng.randrange(0, len(pool) // 2)
                piece = min(body - written, len(pool) - start, 4 * 1024 * 1024)
                out.write(pool[start:start + piece])
                written += piece
            out.write(tag)
        total += size
    return len(entries), total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--key", type=int, default=2005)
    parser.add_argument("--big-files", type=int, default=400)
    parser.add_argument("--only", choices=("big", "many"))
    parser.add_argument("--many-files", type=int,
                        help="write only ROOT/many-N, a corpus like \"many\" with N files")
    args = parser.parse_args()
    os.makedirs(args.root, exist_ok=True)
    if args.many_files:
        wanted = {"kind": "many", "key": args.key, "many_files": args.many_files, "version": 4}
        write_once(args.root, many_name(args.many_files), wanted,
                   lambda name: write_corpus(args.root, "many", args.key, 0, args.many_files, name))
        return 0
    for kind in ("big", "many"):
        if args.only and kind != args.only:
            continue
        wanted = {"kind": kind, "key": args.key,
                  "big_files": args.big_files if kind == "big" else None, "version": 4}
        write_once(args.root, kind, wanted,
                   lambda name: write_corpus(args.root, kind, args.key, args.big_files))
    return 0


def write_once(root, name, wanted, write):
    """Writes ROOT/NAME unless NAME.json says it is already there as wanted."""
    record = os.path.join(root, name + ".json")
    try:
        with open(record) as existing:
            if {k: v for k, v in json.load(existing).items() if k in wanted} == wanted:
                print("corpus %s: already written" % name)
                return
    except (OSError, ValueError):
        pass
    if os.path.exists(record):
        os.remove(record)
    print("corpus %s: writing..." % name, flush=True)
    files, total = write(name)
    with open(record, "w") as out:
        json.dump(dict(wanted, files=files, bytes=total), out)
    print("corpus %s: %d files, %.1f MB" % (name, files, total / 1e6))


if __name__ == "__main__":
    sys.exit(main())
