#!/usr/bin/env python3
"""A file system without hard links, unnamed files or a no-replace rename
(FAT32, exFAT through some FUSE drivers), as the preloaded shim no_links.c
makes every file system look: copies and moves still file every file, never
replace one, leave no hidden copy behind, and ask the file system once
whether it has unnamed files and hard links, not once a file.

The input holds files of three artists, two files of one name for one
artist, and a file whose name a different file in the output has already.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import files_below, id3v1_tag, program_arguments, run_program, write_file  # noqa: E402

ARGS = None
WORKERS = 4


class NoLinksTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='vellorin-no-links-')
        self.input = os.path.join(self.work, 'in')
        self.output = os.path.join(self.work, 'out')
        self.count = os.path.join(self.work, 'refused')
        artists = ['Harbour Lights', 'Grey Fields', 'Open Roads']
        for index in range(24):
            size = 300 * 1024 if index % 6 == 0 else 3000 + index
            data = bytes([index]) * size + id3v1_tag(artists[index % 3])
            write_file(os.path.join(self.input, 'cd%d' % (index % 2), 'track%02d.mp3' % index), data)
        write_file(os.path.join(self.input, 'a', 'same.mp3'), b'first' + id3v1_tag('Grey Fields'))
        write_file(os.path.join(self.input, 'b', 'same.mp3'), b'second' + id3v1_tag('Grey Fields'))
        write_file(os.path.join(self.input, 'old.mp3'), b'new bytes' + id3v1_tag('Open Roads'))
        self.earlier = os.path.join(self.output, 'Open Roads', 'old.mp3')
        write_file(self.earlier, b'the library file')
        self.before = files_below(self.input)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def sort(self, *options):
        env = dict(os.environ, LD_PRELOAD=ARGS.shim, VELLORIN_REFUSED_COUNT=self.count)
        return run_program(ARGS.program, '--jobs', str(WORKERS), *options, self.input, self.output,
                           env=env, text=True)

    def refused(self, kind):
        if not os.path.exists(self.count):
            return 0
        with open(self.count, 'rb') as file:
            return file.read().count(kind)

    def check_output(self):
        """Every file in the output is a whole source, the library file is
        untouched, and no hidden copy is left."""
        sources = set(self.before.values())
        for name, digest in files_below(self.output).items():
            self.assertFalse(os.path.basename(name).startswith('.vellorin-'), name)
            if name != os.path.join('Open Roads', 'old.mp3'):
                self.assertIn(digest, sources, name)
        with open(self.earlier, 'rb') as file:
            self.assertEqual(file.read(), b'the library file')

    def test_a_copy_files_every_file_and_replaces_none(self):
        first = self.sort()
        self.assertEqual(first.returncode, 1, first.stdout + first.stderr)
        self.assertIn('a different file has that name', first.stdout)
        self.assertIn('another file of this job has that name', first.stdout)
        self.check_output()
        self.assertEqual(len(files_below(self.output)), 1 + 24 + 1)
        self.assertEqual(files_below(self.input), self.before)
        # One refusal of each a worker at most, not one a file.
        self.assertGreaterEqual(self.refused(b't'), 1)
        self.assertLessEqual(self.refused(b't'), WORKERS)
        self.assertLessEqual(self.refused(b'l'), WORKERS)
        self.assertLessEqual(self.refused(b'r'), WORKERS)

        filed = files_below(self.output)
        again = self.sort()
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertRegex(again.stdout, r'already there \(not rewritten\): +25\n')
        self.assertEqual(files_below(self.output), filed)

    def test_a_move_loses_nothing_and_replaces_none(self):
        moved = self.sort('--move')
        self.assertEqual(moved.returncode, 1, moved.stdout + moved.stderr)
        self.assertIn('destination already exists', moved.stdout)
        self.check_output()
        left = files_below(self.input)
        # One of the two files of one name stays, whichever the scan met second.
        self.assertIn(sorted(left), [[os.path.join(folder, 'same.mp3'), 'old.mp3'] for folder in 'ab'])
        everything = list(left.values()) + [digest for name, digest in files_below(self.output).items()
                                            if name != os.path.join('Open Roads', 'old.mp3')]
        self.assertEqual(sorted(everything), sorted(self.before.values()))
        self.assertGreaterEqual(self.refused(b'r'), 1)
        self.assertLessEqual(self.refused(b'r'), WORKERS)
        self.assertLessEqual(self.refused(b'l'), WORKERS)


def main():
    global ARGS
    ARGS, rest = program_arguments('--program', '--shim')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
