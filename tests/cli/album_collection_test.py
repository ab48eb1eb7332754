#!/usr/bin/env python3
"""Albums come out whole: vellorin-sort with --layout
'{albumartist}/{album}/{disc}', --companions and --album-artist over a
collection whose every case is a row of one table (tagged with the
fixtures' generator), copied and moved, with one worker and with eight, on
the test's temporary folder and on a tmpfs, with and without --rename
'{track} - {title}' (with it only where the program lists it in --help).

Run against the built program:  album_collection_test.py --program PATH [unittest options]

Every album lands whole in its folder (discs apart, covers, cue sheets,
logs and scans with their music), no junk is filed, every playlist entry
that played before plays the same bytes after, the dry run promises what
the job does, a run again changes nothing, --replace keeps what it
replaces and its undo puts it back, the undo of a move gives the input back
as it was, and every way of running gives the same tree.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'fixtures'))
from collection_files import played, program_arguments, run_program, tree_of, write_files  # noqa: E402
from make_collection import flac, m4a, mp3  # noqa: E402

PROGRAM = None
LAYOUT = ['--layout', '{albumartist}/{album}/{disc}', '--companions', '--album-artist']
RENAME = ['--rename', '{track} - {title}']
KEPT = b'.vellorin-replaced'
PLAYLISTS = ('.m3u', '.m3u8', '.pls')
# The AppleDouble header: its mark, version 2, the filler of the files macOS writes.
APPLE_DOUBLE = b'\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02'


def flac_song(artist, album, track, title, *more):
    return flac([('ARTIST', artist), ('ALBUM', album), ('TRACKNUMBER', str(track)),
                 ('TITLE', title)] + list(more))


def mp3_song(artist, album, track, title, *more):
    return mp3([('TPE1', artist), ('TALB', album), ('TRCK', str(track)), ('TIT2', title)] + list(more))


def m4a_song(artist, album, track, title, compilation=False):
    return m4a([(b'\xa9ART', artist), (b'\xa9alb', album), (b'\xa9nam', title)], compilation, track)


# Each file of a case: (path below the input, bytes, folder below the output
# or None for junk, its name under --rename or None for its own).
def song(path, data, folder, track, title):
    return (path, data, folder, '%02d - %s%s' % (track, title, os.path.splitext(path)[1]))


def other(path, data, folder):
    return (path, data, folder, None)


def junk(path, data):
    return (path, data, None, None)


DUMMY = 'Music/Portishead/Dummy/'
WALL = 'Music/Pink Floyd/The Wall/'
SUMMER = 'Music/Mixes/Summer Hits/'
NIGHT = 'Music/Various/Late Night/'

CASES = [
    ('an album with its covers, cue sheet, log, nfo and playlist', [
        song(DUMMY + '01 Mysterons.flac', flac_song('Portishead', 'Dummy', 1, 'Mysterons'),
             'Portishead/Dummy', 1, 'Mysterons'),
        song(DUMMY + '02 Sour Times.mp3', mp3_song('Portishead', 'Dummy', 2, 'Sour Times'),
             'Portishead/Dummy', 2, 'Sour Times'),
        other(DUMMY + 'folder.jpg', b'\xff\xd8 dummy front', 'Portishead/Dummy'),
        other(DUMMY + 'cover.png', b'\x89PNG dummy cover', 'Portishead/Dummy'),
        other(DUMMY + 'Dummy.cue', b'FILE "01 Mysterons.flac" WAVE\n', 'Portishead/Dummy'),
        other(DUMMY + 'Dummy.log', b'a rip log\n', 'Portishead/Dummy'),
        other(DUMMY + 'Dummy.nfo', b'an nfo\n', 'Portishead/Dummy'),
        other(DUMMY + 'Dummy.m3u', b'#EXTM3U\n01 Mysterons.flac\n02 Sour Times.mp3\n', 'Portishead/Dummy'),
    ]),
    ('two discs of one file name each, the cover above them, scans beside', [
        song(WALL + 'CD1/01.flac', flac_song('Pink Floyd', 'The Wall', 1, 'In the Flesh'),
             'Pink Floyd/The Wall/Disc 1', 1, 'In the Flesh'),
        song(WALL + 'CD2/01.flac', flac_song('Pink Floyd', 'The Wall', 1, 'Hey You'),
             'Pink Floyd/The Wall/Disc 2', 1, 'Hey You'),
        other(WALL + 'CD1/The Wall.cue', b'FILE "01.flac" WAVE\n', 'Pink Floyd/The Wall/Disc 1'),
        other(WALL + 'CD2/The Wall.cue', b'FILE "01.flac" WAVE\nREM disc two\n', 'Pink Floyd/The Wall/Disc 2'),
        other(WALL + 'CD1/rip.log', b'disc one\n', 'Pink Floyd/The Wall/Disc 1'),
        other(WALL + 'CD2/rip.log', b'disc two\n', 'Pink Floyd/The Wall/Disc 2'),
        other(WALL + 'cover.jpg', b'\xff\xd8 the wall', 'Pink Floyd/The Wall'),
        other(WALL + 'Scans/booklet 1.jpg', b'\xff\xd8 page one', 'Pink Floyd/The Wall/Scans'),
        other(WALL + 'Scans/booklet 2.jpg', b'\xff\xd8 page two', 'Pink Floyd/The Wall/Scans'),
    ]),
    ('a compilation neither flagged nor with an album artist', [
        song(SUMMER + '01 Sun.mp3', mp3_song('Artist One', 'Summer Hits', 1, 'Sun'),
             'Various Artists/Summer Hits', 1, 'Sun'),
        song(SUMMER + '02 Sea.flac', flac_song('Artist Two', 'Summer Hits', 2, 'Sea'),
             'Various Artists/Summer Hits', 2, 'Sea'),
        song(SUMMER + '03 Sand.m4a', m4a_song('Artist Three', 'Summer Hits', 3, 'Sand'),
             'Various Artists/Summer Hits', 3, 'Sand'),
        other(SUMMER + 'cover.jpg', b'\xff\xd8 summer', 'Various Artists/Summer Hits'),
    ]),
    ('a flagged compilation of two artists', [
        song(NIGHT + '01 Night.m4a', m4a_song('Artist Four', 'Late Night', 1, 'Night', compilation=True),
             'Various Artists/Late Night', 1, 'Night'),
        song(NIGHT + '02 Moon.mp3', mp3_song('Artist Five', 'Late Night', 2, 'Moon', ('TCMP', '1')),
             'Various Artists/Late Night', 2, 'Moon'),
        other(NIGHT + 'folder.jpg', b'\xff\xd8 night', 'Various Artists/Late Night'),
    ]),
    ('junk of other systems, and a song whose name only looks like junk', [
        junk(DUMMY + '._01 Mysterons.flac', APPLE_DOUBLE + b' resource fork'),
        junk(SUMMER + '._cover.jpg', APPLE_DOUBLE + b' another fork'),
        junk(DUMMY + '.DS_Store', b'\x00\x00\x00\x01Bud1'),
        junk(WALL + 'Thumbs.db', b'\xd0\xcf\x11\xe0 thumbnails'),
        junk(WALL + 'CD1/desktop.ini', b'[.ShellClassInfo]\r\n'),
        song(DUMMY + '._Glory Box.mp3', mp3_song('Portishead', 'Dummy', 3, 'Glory Box'),
             'Portishead/Dummy', 3, 'Glory Box'),
    ]),
    ('playlists in a folder of their own, their entries up and into Music', [
        other('Playlists/favourites.m3u', b'#EXTM3U\n#EXTINF:1,Mysterons\n../Music/Portishead/Dummy/01 Mysterons.flac\n'
              b'../Music/Pink Floyd/The Wall/CD2/01.flac\n../Music/ABBA/Arrival/01 Dancing Queen.mp3\n', ''),
        other('Playlists/night.pls', b'[playlist]\nFile1=../Music/Various/Late Night/01 Night.m4a\n'
              b'File2=../Music/Mixes/Summer Hits/03 Sand.m4a\nNumberOfEntries=2\n', ''),
    ]),
    ('one artist in two cases, from two folders', [
        song('Music/ABBA/Arrival/01 Dancing Queen.mp3', mp3_song('ABBA', 'Arrival', 1, 'Dancing Queen'),
             'ABBA/Arrival', 1, 'Dancing Queen'),
        song('Music/abba-rip/02 Money.flac', flac_song('Abba', 'Arrival', 2, 'Money'),
             'ABBA/Arrival', 2, 'Money'),
    ]),
    ('genres given as numbers of the ID3v1 list', [
        song('Music/Blondie/Parallel Lines/01 Hanging.mp3',
             mp3_song('Blondie', 'Parallel Lines', 1, 'Hanging', ('TCON', '(17)')),
             'Blondie/Parallel Lines', 1, 'Hanging'),
        song('Music/Blondie/Parallel Lines/02 Heart of Glass.flac',
             flac_song('Blondie', 'Parallel Lines', 2, 'Heart of Glass', ('GENRE', '17')),
             'Blondie/Parallel Lines', 2, 'Heart of Glass'),
    ]),
]
FILES = [entry for _, entries in CASES for entry in entries]
JUNK = [path for path, _, folder, _ in FILES if folder is None]


def run(*arguments):
    return run_program(PROGRAM, *arguments, text=True)


def renames():
    """The rename options to run with: none, and the track and title once
    the program has --rename."""
    if '--rename' in run('--help').stdout:
        return [[], RENAME]
    return [[]]


def wanted_tree(renamed):
    """{path below the output: bytes} of every file but junk."""
    wanted = {}
    for path, data, folder, new_name in FILES:
        if folder is not None:
            name = new_name if renamed and new_name else os.path.basename(path)
            wanted[os.fsencode(os.path.join(folder, name))] = data
    return wanted


def is_playlist(path):
    return os.fsdecode(path).lower().endswith(PLAYLISTS)


def library(output):
    """The output's files but those --replace keeps."""
    return {path: data for path, data in tree_of(output).items() if not path.startswith(KEPT + b'/')}


def promised_lines(text):
    """The lines of a run that say where a file went and which playlist was
    rewritten (the dry run's 'would be' left out), in name order."""
    return sorted(line.replace(': playlist would be rewritten', ': playlist rewritten')
                  for line in text.splitlines() if ' -> ' in line or ': playlist ' in line)


def places():
    """The test's temporary folder, and a tmpfs where one can be written."""
    found = [('temporary folder', tempfile.gettempdir())]
    if os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK):
        found.append(('tmpfs', '/dev/shm'))
    return found


class AlbumCollectionTest(unittest.TestCase):
    def setUp(self):
        self.works = []
        self.trees = {}

    def tearDown(self):
        for work in self.works:
            shutil.rmtree(work)

    def fresh(self, place, files=FILES):
        """A new folder in `place` with the collection (or `files` of it) as
        `in`, and the path of `out`."""
        work = tempfile.mkdtemp(prefix='vellorin-albums-', dir=place)
        self.works.append(work)
        source = os.path.join(work, 'in')
        write_files(source, {path: data for path, data, _, _ in files})
        return work, source, os.path.join(work, 'out')

    def for_each_run(self, check):
        """check(jobs, rename, work, input, output) in every place, with one
        worker and eight, with and without the rename, each a subtest in a
        fresh folder."""
        for place_name, place in places():
            for jobs in ('1', '8'):
                for rename in renames():
                    with self.subTest(place=place_name, jobs=jobs, rename=bool(rename)):
                        check(jobs, rename, *self.fresh(place))

    def check_filed(self, source, output, rename, result):
        """Every album whole in its folder, no junk filed, and junk counted
        and named."""
        wanted, found = wanted_tree(bool(rename)), library(output)
        self.assertEqual(sorted(found), sorted(wanted))
        for path, data in wanted.items():
            if not is_playlist(path):   # a playlist's entries may be rewritten
                self.assertEqual(found[path], data, path)
        self.assertRegex(result.stdout, r'junk left out: +%d\n' % len(JUNK))
        for path in JUNK:
            self.assertIn('%s: junk\n' % os.path.join(source, path), result.stdout)

    def check_played(self, source, output):
        """Every playlist entry that played before plays the same bytes after."""
        for path, _, folder, _ in FILES:
            if folder is not None and is_playlist(path):
                before = played(os.fsencode(os.path.join(source, path)))
                self.assertNotIn(None, before, path)
                after = played(os.fsencode(os.path.join(output, folder, os.path.basename(path))))
                self.assertEqual(after, before, path)

    def check_same_everywhere(self, key, output):
        """The same tree from one worker and eight, on every file system,
        from a copy and a move."""
        tree = library(output)
        self.trees.setdefault(key, tree)
        self.assertEqual(tree, self.trees[key])

    def sort(self, jobs, rename, source, output, *more):
        """The dry run, then the job with -v; the job's lines must be the dry run's."""
        arguments = ['--jobs', jobs, *LAYOUT, *rename, *more, source, output]
        plan = run('-n', *arguments)
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        self.assertFalse(os.path.exists(output))
        result = run('-v', *arguments)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(promised_lines(plan.stdout), promised_lines(result.stdout))
        return result

    def test_a_copy_files_every_album_whole_and_again_changes_nothing(self):
        self.for_each_run(self.copy_and_copy_again)

    def copy_and_copy_again(self, jobs, rename, work, source, output):
        log = os.path.join(work, 'copy.log')
        copied = self.sort(jobs, rename, source, output, '--log', log)
        self.check_filed(source, output, rename, copied)
        self.check_played(source, output)
        self.check_same_everywhere(tuple(rename), output)
        before = tree_of(output)
        for again in ([], ['--keep-both']):
            rerun = run('--jobs', jobs, *LAYOUT, *rename, *again, source, output)
            self.assertEqual(rerun.returncode, 0, rerun.stdout + rerun.stderr)
            self.assertEqual(tree_of(output), before, again)

    def test_replace_keeps_each_file_it_replaces_and_its_undo_puts_them_back(self):
        self.for_each_run(self.replace_and_undo)

    def replace_and_undo(self, jobs, rename, work, source, output):
        first = run('--jobs', jobs, *LAYOUT, *rename, source, output)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        copied = tree_of(output)
        # One changed file of each album, music or not.
        first_of_folder = {}
        for path in sorted(copied):
            if not is_playlist(path):
                first_of_folder.setdefault(os.path.dirname(path), path)
        changed = list(first_of_folder.values())
        edited = dict(copied)
        for path in changed:
            edited[path] = copied[path] + b' edited in the library'
            with open(os.path.join(os.fsencode(output), path), 'wb') as file:
                file.write(edited[path])
        log = os.path.join(work, 'replace.log')
        replaced = run('--jobs', jobs, '--replace', '--log', log, *LAYOUT, *rename, source, output)
        self.assertEqual(replaced.returncode, 0, replaced.stdout + replaced.stderr)
        self.assertEqual(library(output), copied)
        kept = {re.sub(rb'^[^/]+/', b'', path[len(KEPT) + 1:]): data
                for path, data in tree_of(output).items() if path.startswith(KEPT + b'/')}
        self.assertEqual({path: kept.get(path) for path in changed}, {path: edited[path] for path in changed})
        # A playlist leading to a file that was changed is not found
        # already there and is replaced too, by the same bytes: kept, so
        # nothing is lost, though nothing needed replacing.
        for path in set(kept) - set(changed):
            self.assertTrue(is_playlist(path), path)
            self.assertEqual(kept[path], copied[path], path)
        undone = run('--undo', log)
        self.assertEqual(undone.returncode, 0, undone.stdout + undone.stderr)
        self.assertEqual(tree_of(output), edited)

    def test_a_move_files_every_album_whole_and_its_undo_gives_the_input_back(self):
        self.for_each_run(self.move_and_undo)

    def move_and_undo(self, jobs, rename, work, source, output):
        pristine = os.path.join(work, 'pristine')
        shutil.copytree(source, pristine)
        log = os.path.join(work, 'move.log')
        moved = self.sort(jobs, rename, source, output, '-m', '--log', log)
        self.check_filed(source, output, rename, moved)
        self.check_played(pristine, output)
        self.assertEqual(sorted(tree_of(source)), sorted(os.fsencode(path) for path in JUNK))
        self.check_same_everywhere(tuple(rename), output)
        undone = run('--undo', log)
        self.assertEqual(undone.returncode, 0, undone.stdout + undone.stderr)
        self.assertEqual(tree_of(source, folders=True), tree_of(pristine, folders=True))
        self.assertFalse(os.path.exists(output) and os.listdir(output))

    def test_a_genre_given_by_its_number_is_named(self):
        numbered = CASES[-1][1]
        _, source, output = self.fresh(tempfile.gettempdir(), numbered)
        plan = run('-n', '--layout', '{genre}/{album}', source, output)
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        for path, _, _, _ in numbered:
            with self.subTest(path=path):
                line = [line for line in plan.stdout.splitlines() if path in line]
                self.assertEqual(len(line), 1, plan.stdout)
                self.assertIn(os.path.join(output, 'Rock', 'Parallel Lines', os.path.basename(path)), line[0])


def main():
    global PROGRAM
    arguments, rest = program_arguments('--program')
    PROGRAM = arguments.program
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
