#!/usr/bin/env python3
"""Playlists that follow their music: after a move or a copy every entry of
a .m3u, .m3u8 or .pls that led to a file leads to the same bytes, the rest
of the playlist is as it was, the undo gives the old bytes back, and no
playlist is ever half written.

Run against the built program:  playlists_test.py --program PATH --shim PATH
"""

import json
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import (entries_of, id3v1_tag, log_records, played, program_arguments,  # noqa: E402
                              run_program, tree_of, write_file, write_files)
from held_job import HeldJob  # noqa: E402

PROGRAM = None
SHIM = None


def music(artist, key):
    return random.Random(key).randbytes(200) + id3v1_tag(artist)


def not_entries(data, name):
    """The playlist without its entries: comments, #EXTINF lines, keys and line ends."""
    if name.endswith(b'.pls'):
        return [line.split(b'=', 1)[0] if line.lower().startswith(b'file') else line
                for line in data.split(b'\n')]
    return [line if line.startswith(b'#') or not line.rstrip(b'\r') else line[len(line.rstrip(b'\r')):]
            for line in data.split(b'\n')]


# The name of a hidden copy on Linux.
HIDDEN_COPY = re.compile(rb'^\.vellorin-[0-9a-f]{20}\.part$')


class Fixture(unittest.TestCase):
    def setUp(self):
        self.root = os.fsencode(tempfile.mkdtemp(prefix='vellorin-playlists-'))
        self.input = os.path.join(self.root, b'in')
        self.output = os.path.join(self.root, b'out')
        self.log = os.path.join(self.root, b'job.log')

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_sort(self, *arguments, **options):
        return run_program(PROGRAM, *arguments, **options)

    def write_collection(self):
        """A small collection and its playlists; {playlist below the input: bytes}."""
        files = {b'Music/a b.mp3': music(b'Alpha', 1), b'Music/caf\xe9.mp3': music(b'Beta', 2),
                 b'Music/01 - x.mp3': music(b'Alpha', 3), b'Music/Bj\xc3\xb6rk.mp3': music(b'Gamma', 4)}
        write_files(self.input, files)
        elsewhere = os.path.join(self.root, b'elsewhere', b'kept.mp3')
        write_file(elsewhere, music(b'Delta', 5))
        absolute = os.path.join(self.input, b'Music', b'01 - x.mp3')
        url = b'file://' + urllib.parse.quote_from_bytes(os.path.join(self.input, b'Music', b'a b.mp3')).encode()
        # Each kind of entry: relative with ../, Latin-1 bytes, absolute, a
        # file:// URL with %20, a file the job does not move, a stream, a
        # missing file; #EXTINF comments in Latin-1 and CRLF line ends.
        playlists = {
            b'lists/mix.m3u': b'\r\n'.join([b'#EXTM3U', b'#EXTINF:10,Caf\xe9', b'../Music/a b.mp3',
                                            b'../Music/caf\xe9.mp3', absolute, url, b'../../elsewhere/kept.mp3',
                                            b'http://radio.example/stream', b'../Music/missing.mp3', b'']),
            b'Music/same.m3u': b'01 - x.mp3\na b.mp3\n#EXTINF:1,x\nnot there.mp3',
            b'lists/utf8.m3u8': b'\xef\xbb\xbf#EXTM3U\n../Music/Bj\xc3\xb6rk.mp3\n' + url + b'\n',
            b'lists/mix.pls': b'[playlist]\r\nFile1=../Music/a b.mp3\r\nTitle1=A\r\nFile2=' + url
                              + b'\r\nFile3=http://radio.example/x\r\nNumberOfEntries=3\r\nVersion=2\r\n',
            b'kept/stay.m3u': b'../Music/a b.mp3\n../Music/caf\xe9.mp3\n',
        }
        write_files(self.input, playlists)
        return playlists


class FollowTest(Fixture):
    def test_every_entry_that_played_before_plays_the_same_bytes_after(self):
        for move in (True, False):
            with self.subTest(move=move):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                playlists = self.write_collection()
                before = {name: played(os.path.join(self.input, name)) for name in playlists}
                result = self.run_sort(*(['-m'] if move else []), '--json', '--exclude', 'stay.m3u',
                                       '--log', self.log, self.input, self.output)
                self.assertEqual(result.returncode, 0, result.stderr)
                summary = json.loads(result.stdout)
                rewritten = {os.fsencode(item['playlist']) for item in summary['playlists_rewritten']}
                filed = {os.fsencode(r['source']): os.fsencode(r['destination'])
                         for r in log_records(self.log) if r.get('outcome') == 'filed'}
                for name, data in playlists.items():
                    source = os.path.join(self.input, name)
                    now = source if name == b'kept/stay.m3u' else filed[source]
                    if name == b'kept/stay.m3u' and not move:
                        continue   # a copy leaves its input alone
                    with self.subTest(playlist=name):
                        self.assertIn(now, rewritten)
                        after = played(now)
                        self.assertEqual(len(after), len(before[name]))
                        for entry, (was, plays) in enumerate(zip(before[name], after)):
                            if was is not None:
                                self.assertEqual(plays, was, 'entry %d' % entry)
                        with open(now, 'rb') as file:
                            new = file.read()
                        self.assertEqual(not_entries(new, name), not_entries(data, name))
                        old_entries, new_entries = entries_of(data, name), entries_of(new, name)
                        for was, old, written in zip(before[name], old_entries, new_entries):
                            if was is None:
                                self.assertEqual(written, old)   # a stream, a missing file
                            # Relative stays relative, absolute absolute, a URL a URL.
                            self.assertEqual(written.startswith(b'/'), old.startswith(b'/'))
                            self.assertEqual(written.startswith(b'file://'), old.startswith(b'file://'))
                        if not move:
                            with open(source, 'rb') as file:
                                self.assertEqual(file.read(), data)   # the source is untouched
                self.assertEqual(summary['counts']['playlists_rewritten'], len(rewritten))

    def test_the_undo_gives_every_playlist_its_old_bytes_back(self):
        for move in (True, False):
            with self.subTest(move=move):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.write_collection()
                # One playlist larger than a record of the log holds.
                big = b''.join(b'#EXTINF:1,%d\n../Music/a b.mp3\n' % n for n in range(40000))
                write_file(os.path.join(self.input, b'lists', b'big.m3u'), big)
                tree = tree_of(self.root)
                result = self.run_sort(*(['-m'] if move else []), '--exclude', 'stay.m3u',
                                       '--log', self.log, self.input, self.output)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotEqual(tree_of(self.root), tree)
                undo = self.run_sort('--undo', self.log)
                self.assertEqual(undo.returncode, 0, undo.stdout + undo.stderr)
                os.unlink(self.log)
                back = tree_of(self.root)
                self.assertEqual(back, tree)


class RunAgainTest(Fixture):
    def test_a_copy_run_again_finds_its_rewritten_playlists_there(self):
        """The playlists it rewrote for its copies are already there, with
        and without --keep-both; one edited since is a different file."""
        self.write_collection()
        first = self.run_sort('--exclude', 'stay.m3u', self.input, self.output)
        self.assertEqual(first.returncode, 0, first.stderr)
        tree = tree_of(self.output)
        for options in ([], ['--keep-both']):
            with self.subTest(options=options):
                again = self.run_sort(*options, '--json', '--exclude', 'stay.m3u', self.input, self.output)
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                summary = json.loads(again.stdout)
                self.assertEqual(summary['counts']['left'], 0)
                self.assertEqual(tree_of(self.output), tree)
        # A rewritten copy whose entry now leads elsewhere is not the job's.
        filed = [path for path in tree if path.endswith(b'mix.m3u')]
        self.assertEqual(len(filed), 1)
        path = os.path.join(self.output, filed[0])
        with open(path, 'rb') as file:
            data = file.read()
        with open(path, 'wb') as file:
            file.write(data.replace(b'a%20b.mp3', b'caf%E9.mp3', 1))
        edited = self.run_sort('--json', '--exclude', 'stay.m3u', self.input, self.output)
        self.assertEqual(edited.returncode, 1, edited.stdout + edited.stderr)
        left = json.loads(edited.stdout)['not_filed']
        self.assertEqual([os.path.basename(os.fsencode(item['source'])) for item in left], [b'mix.m3u'])


class LeftAloneTest(Fixture):
    def test_the_undo_leaves_a_playlist_edited_after_the_job(self):
        self.write_collection()
        self.assertEqual(self.run_sort('-m', '--log', self.log, self.input, self.output).returncode, 0)
        edited = os.path.join(self.output, b'mix.m3u')
        with open(edited, 'ab') as file:
            file.write(b'mine.mp3\r\n')
        with open(edited, 'rb') as file:
            mine = file.read()
        undo = self.run_sort('--undo', self.log, '--json')
        self.assertEqual(undo.returncode, 1)
        left = {(item['source'], item['reason']) for item in json.loads(undo.stdout)['not_undone']}
        self.assertIn((os.fsdecode(edited), 'changed since the job'), left)
        with open(edited, 'rb') as file:
            self.assertEqual(file.read(), mine)

    def test_playlists_that_cannot_be_rewritten_are_left_and_named(self):
        write_files(self.input, {b'a.mp3': music(b'Alpha', 1), b'caf\xe9.mp3': music(b'Beta', 2)})
        os.makedirs(os.path.join(self.root, b'lists'))
        real = os.path.join(self.root, b'lists', b'real.m3u')
        write_file(real, os.path.join(self.input, b'a.mp3') + b'\n')
        os.symlink(real, os.path.join(self.input, b'link.m3u'))
        # A .m3u8 holds UTF-8 only: the Latin-1 name it is to lead to cannot be written.
        write_file(os.path.join(self.input, b'sub', b'utf8.m3u8'), b'../caf\xe9.mp3\n')
        large = b'#' * (16 * 1024 * 1024) + b'\n../a.mp3\n'
        write_file(os.path.join(self.input, b'sub', b'large.m3u'), large)
        before = tree_of(self.root)
        result = self.run_sort('-m', '--json', '--exclude', 'sub', self.input, self.output)
        self.assertEqual(result.returncode, 1, result.stderr)
        left = {(os.fsencode(item['playlist']), item['reason'])
                for item in json.loads(result.stdout)['playlists_not_rewritten']}
        self.assertEqual(left, {
            (os.path.join(self.input, b'link.m3u'), 'it is a link'),
            (os.path.join(self.input, b'sub', b'utf8.m3u8'),
             "an entry's new place cannot be written in the playlist's encoding"),
            (os.path.join(self.input, b'sub', b'large.m3u'), 'larger than 16 MiB')})
        after = tree_of(self.root)
        for name in (b'lists/real.m3u', b'in/sub/utf8.m3u8', b'in/sub/large.m3u'):
            self.assertEqual(after[name], before[name])
        summary = self.run_sort('-n', '-m', '--exclude', 'sub', self.input, self.output + b'2')
        self.assertIn(b'playlists not rewritten:', summary.stdout)

    def test_a_playlist_changed_during_the_job_is_left(self):
        write_files(self.input, {b'a.m3u': b'z.mp3\n', b'z.mp3': music(b'Alpha', 1)})
        held = HeldJob([PROGRAM, '-m', '--jobs', '1', '--json', self.input, self.output], SHIM,
                       os.fsdecode(os.path.join(self.root, b'hold')), '/in/z.mp3')
        self.assertTrue(held.wait_held())
        moved = os.path.join(self.output, b'a.m3u')
        with open(moved, 'wb') as file:
            file.write(b'#EXTM3U edited by a player\nz.mp3\n')
        held.release()
        code, out, err = held.finish()
        self.assertEqual(code, 1, err)
        self.assertEqual(json.loads(out)['playlists_not_rewritten'],
                         [{'playlist': os.fsdecode(moved), 'reason': 'changed during the job'}])
        with open(moved, 'rb') as file:
            self.assertEqual(file.read(), b'#EXTM3U edited by a player\nz.mp3\n')


class NeverHalfTest(Fixture):
    def lists(self, count):
        files = {b'Music/%02d.mp3' % n: music(b'Alpha', n) for n in range(count)}
        files.update({b'list-%02d.m3u' % n: b'#EXTM3U\r\nMusic/%02d.mp3\r\n' % n for n in range(count)})
        write_files(self.input, files)
        return files

    def test_a_failed_write_leaves_the_old_playlist_whole(self):
        files = self.lists(3)
        env = dict(os.environ, LD_PRELOAD=SHIM, VELLORIN_FAIL_WRITE='Alpha/01.mp3\r\n')
        result = self.run_sort('-m', '--json', self.input, self.output, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(os.path.join(self.output, b'list-01.m3u'), 'rb') as file:
            self.assertEqual(file.read(), files[b'list-01.m3u'])
        self.assertEqual([item['reason'] for item in json.loads(result.stdout)['playlists_not_rewritten']],
                         ['could not be written'])

    def test_a_job_killed_while_it_rewrites_leaves_each_playlist_old_or_new_and_undoable(self):
        count = 12
        for round in range(8):
            with self.subTest(round=round):
                shutil.rmtree(self.root)
                files = self.lists(count)
                tree = tree_of(self.root)
                held = HeldJob([PROGRAM, '-m', '--log', self.log, self.input, self.output], SHIM,
                               os.fsdecode(os.path.join(self.root, b'hold')), '/out/list-%02d.m3u' % (round % 4))
                self.assertTrue(held.wait_held())
                held.release()
                # Somewhere in the rewrites that follow: each lands whole or not at all.
                time.sleep(random.Random(round).random() / 50)
                os.kill(held.process.pid, signal.SIGKILL)
                held.finish()
                for n in range(count):
                    with open(os.path.join(self.output, b'list-%02d.m3u' % n), 'rb') as file:
                        data = file.read()
                    self.assertIn(data, (files[b'list-%02d.m3u' % n], b'#EXTM3U\r\nAlpha/%02d.mp3\r\n' % n))
                shutil.rmtree(os.path.join(self.root, b'hold'))
                self.run_sort('--undo', self.log)
                os.unlink(self.log)
                # A hidden copy the kill left (marked as the job's) stays for
                # the next job in that folder to sweep.
                self.assertEqual({path: data for path, data in tree_of(self.root).items()
                                  if not HIDDEN_COPY.match(os.path.basename(path))}, tree)


class DryRunTest(Fixture):
    def test_the_dry_run_names_each_playlist_and_changes_nothing(self):
        self.write_collection()
        tree = tree_of(self.root, folders=True)
        for move in (True, False):
            with self.subTest(move=move):
                result = self.run_sort('-n', *(['-m'] if move else []), self.input, self.output)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = [line for line in result.stdout.split(b'\n') if b': playlist would be rewritten' in line]
                self.assertEqual(len(lines), 5, result.stdout)
                self.assertIn(b'playlists to rewrite:', result.stdout)
                self.assertEqual(tree_of(self.root, folders=True), tree)


if __name__ == '__main__':
    arguments, rest = program_arguments('--program', '--shim')
    PROGRAM, SHIM = arguments.program, arguments.shim
    unittest.main(argv=[sys.argv[0]] + rest)
