"""What the command-line tests write and read back: ID3v1 tags, the files
below a folder by their digests, and the program (and shim) they drive."""

import argparse
import hashlib
import os


def id3v1_tag(artist):
    """A 128-byte ID3v1 tag: title "song", the artist, nothing else."""
    def field(text):
        return text.encode()[:30].ljust(30, b'\0')
    return b'TAG' + field('song') + field(artist) + b'\0' * 65


def digest_of(path):
    with open(path, 'rb') as file:
        return hashlib.sha256(file.read()).hexdigest()


def files_below(folder):
    """{relative path: digest} of every file below `folder`."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = digest_of(path)
    return found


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
