#!/usr/bin/env python3
"""A library kept by album: vellorin-sort with --layout, --companions and
--album-artist over a collection written by tests/fixtures/make_collection.py.

Run against the built program:  collection_test.py --program PATH [unittest options]

Every file must land in its album folder, covers and cue sheets beside the
music, with no two folders that look alike; the dry run must plan what the
real run does; the undo of the move must leave the input byte for byte as it
was and no folder behind.
"""

import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import digest_of, paths_below, program_arguments, run_program, write_files  # noqa: E402

PROGRAM = None
GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fixtures',
                         'make_collection.py')
LAYOUT = ['--layout', '{albumartist}/{album}', '--companions', '--album-artist']


def run(*arguments):
    return run_program(PROGRAM, *arguments, text=True)


def look(name):
    """What a name looks like: format characters gone, composed, case folded."""
    visible = ''.join(c for c in name if unicodedata.category(c) != 'Cf')
    return unicodedata.normalize('NFC', visible).casefold()


def same_tree(one, other):
    """Both trees hold the same names and the same bytes."""
    compared = filecmp.dircmp(one, other)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    if filecmp.cmpfiles(one, other, compared.common_files, shallow=False)[1:] != ([], []):
        return False
    return all(same_tree(os.path.join(one, sub), os.path.join(other, sub))
               for sub in compared.common_dirs)


def planned_lines(text):
    """The lines of a run that say where a file went, in name order."""
    return sorted(line for line in text.splitlines() if ' -> ' in line)


def check_planned_and_taken_back(test, plan, moved, log):
    """The move did what the dry run promised, line for line, and the undo
    of its log leaves the input as it was and the output empty (removed)."""
    test.assertEqual(planned_lines(plan.stdout), planned_lines(moved.stdout))
    undone = run('--undo', log)
    test.assertEqual(undone.returncode, 0, undone.stdout + undone.stderr)
    test.assertTrue(same_tree(test.input, test.pristine))
    test.assertEqual(os.listdir(test.output), [])
    os.rmdir(test.output)


class CollectionTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='vellorin-collection-')
        self.input = os.path.join(self.work, 'unsorted')
        self.output = os.path.join(self.work, 'by-album')
        made = subprocess.run([sys.executable, GENERATOR, self.input], capture_output=True,
                              text=True, check=True)
        self.expected = json.loads(made.stdout)
        self.pristine = os.path.join(self.work, 'pristine')
        shutil.copytree(self.input, self.pristine, symlinks=True)

    def tearDown(self):
        shutil.rmtree(self.work)

    def check_tree(self):
        """Every file in its album folder, and no look-alike folders."""
        found = []
        for folder, subfolders, files in os.walk(self.output):
            looks = [look(name) for name in subfolders]
            self.assertEqual(len(looks), len(set(looks)), f'look-alike folders in {folder}: {subfolders}')
            for name in subfolders:
                self.assertEqual(name, unicodedata.normalize('NFC', name))
                self.assertFalse(any(unicodedata.category(c) == 'Cf' for c in name), repr(name))
            # The first spelling of a case variant depends on the listing
            # order, so folders are compared by their look.
            found += [(name, look(os.path.relpath(folder, self.output))) for name in files]
        wanted = [(os.path.basename(path), look(folder)) for path, folder in self.expected.items()]
        self.assertEqual(sorted(found), sorted(wanted))

    def test_every_file_goes_to_its_album_folder_and_the_undo_takes_it_all_back(self):
        for jobs in ('1', '8'):
            with self.subTest(jobs=jobs):
                log = os.path.join(self.work, f'move-{jobs}.log')
                plan = run('--dry-run', '--jobs', jobs, *LAYOUT, self.input, self.output)
                self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
                self.assertFalse(os.path.exists(self.output))

                moved = run('-m', '-v', '--jobs', jobs, '--log', log, *LAYOUT, self.input, self.output)
                self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
                self.check_tree()
                check_planned_and_taken_back(self, plan, moved, log)

    def test_companions_of_a_folder_whose_music_splits_are_filed_as_without_the_option(self):
        mixed = os.path.join(self.input, 'Radiohead', 'Kid A')
        shutil.copy(os.path.join(self.input, 'Bjork', 'Post', '01 Army of Me.flac'),
                    os.path.join(mixed, '05 Army of Me again.flac'))
        result = run(*LAYOUT, self.input, self.output)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.output, 'cover.jpg')))
        # The other folder's cover still goes with its music.
        self.assertTrue(os.path.isfile(os.path.join(self.output, 'Bj\u00f6rk', 'Post', 'folder.jpg')))


class AlbumOfDiscsTest(unittest.TestCase):
    """An album of two disc folders, its covers above them, Scans beside
    them and artwork in one, and a single disc in a CD1 folder of its own."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(GENERATOR))
        from make_collection import flac
        self.work = tempfile.mkdtemp(prefix='vellorin-discs-')
        self.input = os.path.join(self.work, 'in')
        self.output = os.path.join(self.work, 'out')
        moby = lambda *more: flac([('ARTIST', 'Moby'), ('ALBUM', 'Play')] + list(more))
        files = {
            'Play Set/cover.jpg': b'\xff\xd8 front',
            'Play Set/Scans/page1.jpg': b'\xff\xd8 page',
            'Play Set/CD1/01 Honey.flac': moby(('TITLE', 'Honey')),
            'Play Set/CD1/play.cue': b'FILE "01 Honey.flac" WAVE\n',
            'Play Set/CD1/rip.log': b'disc one\n',
            'Play Set/CD1/Artwork/cd1.jpg': b'\xff\xd8 cd one',
            'Play Set/Disc 2 - Bonus/01 Flower.flac': moby(('TITLE', 'Flower')),
            'Play Set/Disc 2 - Bonus/play.cue': b'FILE "01 Flower.flac" WAVE\n',
            '18/CD1/01 We Are All Made of Stars.flac':
                flac([('ARTIST', 'Moby'), ('ALBUM', '18'), ('DISCNUMBER', '1/1')]),
            '18/CD1/folder.jpg': b'\xff\xd8 eighteen',
        }
        write_files(self.input, files)
        self.pristine = os.path.join(self.work, 'pristine')
        shutil.copytree(self.input, self.pristine)

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_each_disc_in_its_folder_with_its_own_files_and_the_album_s_above(self):
        layout = ['--layout', '{albumartist}/{album}/{disc}', '--companions', '--album-artist']
        for jobs in ('1', '8'):
            with self.subTest(jobs=jobs):
                log = os.path.join(self.work, f'move-{jobs}.log')
                plan = run('-n', '--jobs', jobs, *layout, self.input, self.output)
                self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
                moved = run('-m', '-v', '--jobs', jobs, '--log', log, *layout, self.input, self.output)
                self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
                self.assertEqual(sorted(paths_below(self.output)), sorted([
                    'Moby/Play/cover.jpg', 'Moby/Play/Scans/page1.jpg',
                    'Moby/Play/Disc 1/01 Honey.flac', 'Moby/Play/Disc 1/play.cue',
                    'Moby/Play/Disc 1/rip.log', 'Moby/Play/Disc 1/Artwork/cd1.jpg',
                    'Moby/Play/Disc 2/01 Flower.flac', 'Moby/Play/Disc 2/play.cue',
                    'Moby/18/01 We Are All Made of Stars.flac', 'Moby/18/folder.jpg']))
                check_planned_and_taken_back(self, plan, moved, log)

    def test_two_discs_files_of_one_name_in_one_album_folder_the_second_stays(self):
        layout = ['--layout', '{albumartist}/{album}', '--companions', '--album-artist']
        cues = [os.path.join(self.input, 'Play Set', disc, 'play.cue') for disc in ('CD1', 'Disc 2 - Bonus')]
        for move in (False, True):
            with self.subTest(move=move):
                mode = ['-m'] if move else []
                plan = run('-n', '-v', *mode, *layout, self.input, self.output)
                result = run('-v', *mode, *layout, self.input, self.output)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(planned_lines(plan.stdout), planned_lines(result.stdout))
                there = digest_of(os.path.join(self.output, 'Moby', 'Play', 'play.cue'))
                # One cue is filed, whichever came first; the other stays
                # where it was, and the first was not replaced.
                stayed = [cue for cue in cues if os.path.exists(cue)]
                self.assertEqual(len(stayed), 1 if move else 2)
                sources = [digest_of(os.path.join(self.pristine, os.path.relpath(cue, self.input)))
                           for cue in cues]
                self.assertIn(there, sources)
                left = [cue for cue, data in zip(cues, sources) if data != there][0]
                self.assertIn(left, result.stdout)
                self.assertIn('Moby/Play/Scans/page1.jpg', paths_below(self.output))
                shutil.rmtree(self.output)
                shutil.rmtree(self.input)
                shutil.copytree(self.pristine, self.input)


def main():
    global PROGRAM
    arguments, rest = program_arguments('--program')
    PROGRAM = arguments.program
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
