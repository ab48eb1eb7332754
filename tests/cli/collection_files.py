"""What the tests of vellorin-sort write and read back: ID3v1 tags, files and
trees of them, the files below a folder by their digests, what a playlist's
entries play, the log's records, and the program (and shim) they drive."""

import argparse
import hashlib
import json
import os
import subprocess
import time
import urllib.parse


def id3v1_tag(artist, title='song'):
    """A 128-byte ID3v1 tag: the title, the artist (text or bytes), nothing else."""
    def field(text):
        data = text.encode() if isinstance(text, str) else text
        return data[:30].ljust(30, b'\0')
    return b'TAG' + field(title) + field(artist) + b'\0' * 65


def digest_of_bytes(data):
    return hashlib.sha256(data).hexdigest()


def digest_of(path):
    with open(path, 'rb') as file:
        return digest_of_bytes(file.read())


def write_file(path, data):
    """Writes `data` at `path`, making the folders on the way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as file:
        file.write(data)


def write_files(root, files):
    """files: {relative path (text or bytes): contents}, written below `root`."""
    for relative, data in files.items():
        write_file(os.path.join(os.fsencode(root), os.fsencode(relative)), data)


def paths_below(folder):
    """The relative path of every file below `folder`."""
    return [os.path.relpath(os.path.join(root, name), folder)
            for root, _, names in os.walk(folder) for name in names]


def files_below(folder, regular_only=False):
    """{relative path: digest} of every file below `folder`; with
    `regular_only`, of its regular files only, a link to one left out."""
    found = {}
    for relative in paths_below(folder):
        path = os.path.join(folder, relative)
        if not regular_only or (os.path.isfile(path) and not os.path.islink(path)):
            found[relative] = digest_of(path)
    return found


def tree_of(root, folders=False):
    """Every file below `root`, names as bytes: {relative: contents}; with
    `folders`, every folder too, as None."""
    tree = {}
    root = os.fsencode(root)
    for folder, subfolders, names in os.walk(root):
        for name in subfolders if folders else []:
            tree[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in names:
            path = os.path.join(folder, name)
            with open(path, 'rb') as file:
                tree[os.path.relpath(path, root)] = file.read()
    return tree


def entries_of(data, name):
    """The entries of a playlist, in order, as bytes."""
    lines = data.split(b'\n')
    if name.endswith(b'.pls'):
        return [line.rstrip(b'\r').split(b'=', 1)[1] for line in lines
                if line.lower().startswith(b'file') and b'=' in line]
    return [line.rstrip(b'\r') for line in lines if line.rstrip(b'\r') and not line.startswith(b'#')]


def target_of(entry, playlist):
    """The path an entry leads to, or None for a stream."""
    if entry.lower().startswith(b'file://'):
        return urllib.parse.unquote_to_bytes(entry[len(b'file://'):].decode('ascii'))
    if b'://' in entry:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(playlist), entry))


def played(playlist):
    """What each entry of the playlist plays: the digest of its file, or None."""
    with open(playlist, 'rb') as file:
        data = file.read()
    found = []
    for entry in entries_of(data, os.path.basename(playlist)):
        target = target_of(entry, playlist)
        found.append(digest_of(target) if target and os.path.isfile(target) else None)
    return found


def log_records(path):
    """Every whole line of a log, parsed; a last line without its line end is left out."""
    with open(path, 'rb') as file:
        data = file.read()
    lines = data.split(b'\n')
    return [json.loads(line) for line in lines[:-1]]


def write_log(path, records):
    """Writes `records` as a log that only its owner may write, as the undo
    asks of a log it takes back."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, 'w') as file:
        for record in records:
            file.write(json.dumps(record) + '\n')


def run_program(program, *arguments, **options):
    """`program` run with `arguments` (text or bytes), its output and errors
    kept, nothing on its input."""
    return subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, **options)


def run_tool(command, **options):
    """A system tool run, its output and errors kept as text."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **options)


def program_arguments(*paths):
    """The test's options, each a required path made absolute
    ('--program', '--shim', ...), and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    for option in paths:
        parser.add_argument(option, required=True)
    arguments, rest = parser.parse_known_args()
    for option in paths:
        name = option.lstrip('-').replace('-', '_')
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    return arguments, rest


def snapshot(root):
    """Every folder and file below root, names as bytes: {relative: contents or None}."""
    return tree_of(root, folders=True)


def wait_for_file_clock(folder):
    """Waits until the clock of the file system holding `folder` has moved on:
    a copy replaces only files from before its job."""
    probe = os.path.join(folder, '.clock-probe')
    def changed():
        with open(probe, 'wb') as out:
            out.write(b'x')
        return os.lstat(probe).st_ctime_ns
    first = changed()
    while changed() == first:
        time.sleep(0.001)
    os.unlink(probe)
