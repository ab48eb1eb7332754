#!/usr/bin/env python3
"""The order of a job's flushes, read from strace: what the power-cut test
cannot show on file systems whose journal makes one flush carry others
(ext4, XFS and btrfs commit a new folder with any later flush), but a file
system that keeps folders apart (FAT through FUSE, for one) relies on.

A copy (with one worker, and with four, which name their copies in
batches) and a move from one file system to another, each with --log:
- a copy gets its name (linkat) only after its data was flushed: by a flush
  of the copy itself, or of its whole file system (syncfs), after its last
  write;
- nothing is named, and no source removed, before the log line that took
  the file in hand was flushed;
- a source is removed only after the folder holding its copy's new name
  was flushed, after that name was given;
- a folder the job made is flushed into the folder above it before any
  source is removed.

Skipped (exit 77) where strace is missing or the two places for the move
are one file system.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import id3v1_tag, program_arguments, write_file  # noqa: E402

ARGS = None
SKIP = 77
CALL = re.compile(r'^(\d+) +(\w+)\((.*)\) += (-?\d+)')
UNFINISHED = re.compile(r'^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$')
RESUMED = re.compile(r'^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (-?\d+)')
FD = re.compile(r'\d+<([^>]*)>(\(deleted\))?')


def make_input(folder):
    for index in range(12):
        path = os.path.join(folder, 'cd%d' % (index % 3), 'track%02d.mp3' % index)
        size = 300 * 1024 if index % 4 == 0 else 2000 + index
        write_file(path, bytes([index + 1]) * size + id3v1_tag('Band %d' % (index % 4)))


def calls(trace):
    """(name, argument text, result) of each call, in the order they ended:
    a call that another thread's calls interrupted in the trace ends at its
    "resumed" line."""
    found = []
    begun = {}
    with open(trace) as lines:
        for line in lines:
            line = line.rstrip('\n')
            match = CALL.match(line)
            if match:
                found.append((match.group(2), match.group(3), int(match.group(4))))
                continue
            match = UNFINISHED.match(line)
            if match:
                begun[match.group(1)] = match.group(3)
                continue
            match = RESUMED.match(line)
            if match:
                found.append((match.group(2), begun.pop(match.group(1), '') + match.group(3),
                              int(match.group(4))))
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

    def traced(self, workers, *command):
        trace = os.path.join(self.work, 'trace')
        result = subprocess.run(['strace', '-f', '-y', '-s', '4096', '-o', trace, '-e',
                                 'trace=mkdirat,fsync,fdatasync,syncfs,unlinkat,linkat,renameat2,'
                                 'write,copy_file_range,openat',
                                 ARGS.program, '--jobs', str(workers), '--log', self.log, *command],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return calls(trace)

    def check_order(self, trace, output, move):
        written_at = {}          # unnamed copy -> index of its last write
        flushed_at = {}          # descriptor path -> index of its last flush
        file_system_flushes = []  # indexes of syncfs calls on the output's file system
        started = {}             # file name -> index of its "start" line's write
        log_flushes = []         # indexes of the log's flushes
        made_parents = []        # folders above a folder made, not flushed since
        named_in = {}            # file name -> (folder its copy was named in, flushed since?)
        names = removals = 0

        def log_flushed_since(index):
            return any(flush > index for flush in log_flushes)

        for at, (name, arguments, result) in enumerate(trace):
            paths = paths_in(arguments)
            if name == 'write' and paths and paths[0] == self.log:
                line = quoted(arguments)[0] if quoted(arguments) else ''
                match = re.search(r'\\"start\\":\d+,\\"source\\":\\"[^"\\]*/([^/"\\]+)\\"', line)
                if match:
                    started[match.group(1)] = at
            elif name in ('write', 'copy_file_range') and paths and paths[-1].endswith('(deleted)'):
                written_at[paths[-1]] = at
            elif name == 'syncfs' and result == 0 and paths and paths[0].startswith(output):
                file_system_flushes.append(at)
            elif name in ('fsync', 'fdatasync') and result == 0 and paths:
                flushed_at[paths[0]] = at
                if paths[0] == self.log:
                    log_flushes.append(at)
                made_parents = [folder for folder in made_parents if folder != paths[0]]
                for key, (folder, _) in named_in.items():
                    if folder == paths[0]:
                        named_in[key] = (folder, True)
            elif name == 'mkdirat' and result == 0 and paths and paths[0].startswith(output):
                made_parents.append(paths[0])
            elif name in ('linkat', 'renameat2') and paths and len(paths) >= 2 \
                    and paths[-1].startswith(output) and not quoted(arguments)[-1].startswith('.vellorin-'):
                target = quoted(arguments)[-1]
                self.assertIn(target, started, 'named before its file was taken in hand: ' + arguments)
                self.assertTrue(log_flushed_since(started[target]),
                                'named before its log line was flushed: ' + arguments)
                if name == 'linkat' and paths[0].endswith('(deleted)'):
                    last_write = written_at.get(paths[0], -1)
                    self.assertTrue(flushed_at.get(paths[0], -1) > last_write
                                    or any(flush > last_write for flush in file_system_flushes),
                                    'named before its data was flushed: ' + arguments)
                if result == 0:
                    names += 1
                    named_in[target] = (paths[-1], False)
            elif name == 'unlinkat' and move and paths and paths[0].startswith(self.input):
                removals += 1
                source = quoted(arguments)[0]
                self.assertTrue(source in started and log_flushed_since(started[source]),
                                'a source removed before its log line was flushed')
                self.assertEqual(made_parents, [], 'a source removed before a folder made was flushed')
                self.assertIn(source, named_in, 'a source removed before its copy was named')
                self.assertTrue(named_in[source][1], 'a source removed before its new name was flushed')
        self.assertEqual(names, 12)
        if move:
            self.assertEqual(removals, 12)

    def test_a_copy_flushes_before_it_names(self):
        self.input = os.path.join(self.work, 'in')
        make_input(self.input)
        for workers in (1, 4):
            with self.subTest(workers=workers):
                output = os.path.join(self.work, 'out%d' % workers)
                self.check_order(self.traced(workers, self.input, output), output, move=False)

    def test_a_move_across_flushes_before_its_sources_go(self):
        if not os.path.isdir('/dev/shm') or os.stat('/dev/shm').st_dev == os.stat(self.work).st_dev:
            self.skipTest('no second file system for the move')
        self.input = tempfile.mkdtemp(prefix='vellorin-flush-in-', dir='/dev/shm')
        make_input(self.input)
        output = os.path.join(self.work, 'out')
        self.check_order(self.traced(1, '--move', self.input, output), output, move=True)


def main():
    global ARGS
    ARGS, rest = program_arguments('--program')
    if not shutil.which('strace'):
        print('flush-order test skipped: no strace')
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
