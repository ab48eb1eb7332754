#!/usr/bin/env python3
"""The order of a job's flushes, read from strace: what the power-cut test
cannot show on file systems whose journal makes one flush carry others
(ext4, XFS and btrfs commit a new folder with any later flush), but a file
system that keeps folders apart (FAT through FUSE, for one) relies on.

With one worker, a copy and a move from one file system to another, each
with --log:
- a copy gets its name (linkat) only after its own data was flushed;
- nothing is named, and no source removed, while a line of the log is
  written and not yet flushed;
- a source is removed only after the folder holding its copy's new name
  was flushed, after that name was given;
- a folder the job made is flushed into the folder above it before any
  source is removed.

Skipped (exit 77) where strace is missing or the two places for the move
are one file system.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SKIP = 77
CALL = re.compile(r'^\d+ +(\w+)\((.*)\) += (-?\d+)')
FD = re.compile(r'\d+<([^>]*)>(\(deleted\))?')


def id3v1_tag(artist):
    def field(text):
        return text.encode()[:30].ljust(30, b'\0')
    return b'TAG' + field('song') + field(artist) + b'\0' * 65


def make_input(folder):
    for index in range(12):
        path = os.path.join(folder, 'cd%d' % (index % 3), 'track%02d.mp3' % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = 300 * 1024 if index % 4 == 0 else 2000 + index
        with open(path, 'wb') as file:
            file.write(bytes([index + 1]) * size + id3v1_tag('Band %d' % (index % 4)))


def calls(trace):
    """(name, [argument texts], result) of each completed call, in order."""
    found = []
    with open(trace) as lines:
        for line in lines:
            match = CALL.match(line)
            if match:
                found.append((match.group(1), match.group(2), int(match.group(3))))
    return found


def paths_in(arguments):
    """The paths strace -y gives for the descriptors among `arguments`; an
    unnamed file's ends in ' (deleted)'."""
    return [path + (' (deleted)' if deleted else '') for path, deleted in FD.findall(arguments)]


def quoted(arguments):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', arguments)


class FlushOrderTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='vellorin-flush-', dir='/var/tmp')
        self.log = os.path.join(self.work, 'job.log')

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)
        if getattr(self, 'input', None) and self.input.startswith('/dev/shm/'):
            shutil.rmtree(self.input, ignore_errors=True)

    def traced(self, *command):
        trace = os.path.join(self.work, 'trace')
        result = subprocess.run(['strace', '-f', '-y', '-o', trace, '-e',
                                 'trace=mkdirat,fsync,fdatasync,unlinkat,linkat,renameat2,write',
                                 ARGS.program, '--jobs', '1', '--log', self.log, *command],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return calls(trace)

    def check_order(self, trace, output, move):
        log_dirty = False
        flushed = set()          # descriptor paths flushed so far
        made_parents = []        # folders above a folder made, not flushed since
        named_in = {}            # file name -> folder its copy was named in, and flushed since?
        names = removals = 0
        for name, arguments, result in trace:
            paths = paths_in(arguments)
            if name == 'write' and paths and paths[0] == self.log:
                log_dirty = True
            elif name in ('fsync', 'fdatasync') and result == 0 and paths:
                flushed.add(paths[0])
                if paths[0] == self.log:
                    log_dirty = False
                made_parents = [folder for folder in made_parents if folder != paths[0]]
                for key, (folder, _) in named_in.items():
                    if folder == paths[0]:
                        named_in[key] = (folder, True)
            elif name == 'mkdirat' and result == 0 and paths and paths[0].startswith(output):
                made_parents.append(paths[0])
            elif name in ('linkat', 'renameat2') and paths and len(paths) >= 2 \
                    and paths[-1].startswith(output) and not quoted(arguments)[-1].startswith('.vellorin-'):
                self.assertFalse(log_dirty, 'named with a log line not on disk: ' + arguments)
                if name == 'linkat' and paths[0].endswith('(deleted)'):
                    self.assertIn(paths[0], flushed, 'named before its data was flushed: ' + arguments)
                if result == 0:
                    names += 1
                    named_in[quoted(arguments)[-1]] = (paths[-1], False)
            elif name == 'unlinkat' and move and paths and paths[0].startswith(self.input):
                removals += 1
                self.assertFalse(log_dirty, 'a source removed with a log line not on disk')
                self.assertEqual(made_parents, [], 'a source removed before a folder made was flushed')
                source = quoted(arguments)[0]
                self.assertIn(source, named_in, 'a source removed before its copy was named')
                self.assertTrue(named_in[source][1], 'a source removed before its new name was flushed')
        self.assertEqual(names, 12)
        if move:
            self.assertEqual(removals, 12)

    def test_a_copy_flushes_before_it_names(self):
        self.input = os.path.join(self.work, 'in')
        make_input(self.input)
        output = os.path.join(self.work, 'out')
        self.check_order(self.traced(self.input, output), output, move=False)

    def test_a_move_across_flushes_before_its_sources_go(self):
        if not os.path.isdir('/dev/shm') or os.stat('/dev/shm').st_dev == os.stat(self.work).st_dev:
            self.skipTest('no second file system for the move')
        self.input = tempfile.mkdtemp(prefix='vellorin-flush-in-', dir='/dev/shm')
        make_input(self.input)
        output = os.path.join(self.work, 'out')
        self.check_order(self.traced('--move', self.input, output), output, move=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.program = os.path.abspath(ARGS.program)
    if not shutil.which('strace'):
        print('flush-order test skipped: no strace')
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
