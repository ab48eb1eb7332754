#!/usr/bin/env python3
"""--replace never destroys: a file a copy replaces is kept below
OUTPUT/.vellorin-replaced/<job id>/, named in the log before it moves and in
the summary, put back by --undo; a re-run changes nothing with any option;
the undo finds a killed job's file in hand at any depth of the layout.

Run against the built program:  replace_test.py --program PATH --hold-shim PATH
"""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import (id3v1_tag, log_records, program_arguments, run_program, snapshot,  # noqa: E402
                              wait_for_file_clock, write_files)
from held_job import HeldJob  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fixtures'))
from make_collection import mp3  # noqa: E402

PROGRAM = None
HOLD_SHIM = None
KEEP = b'.vellorin-replaced'
TEMPORARY_NAME = re.compile(rb'^\.vellorin-[0-9a-f]{20}\.part$')


def tagged(artist, size, key):
    return random.Random(key).randbytes(size) + id3v1_tag(artist, title='Title')


def run(*arguments):
    return run_program(PROGRAM, *arguments)



def files_in(tree):
    return {path: data for path, data in tree.items() if data is not None}



def job_id(log):
    return log_records(log)[0]['job_id'].encode()


class Fixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='vellorin-replace-')
        self.input = os.path.join(self.root, 'in')
        self.output = os.path.join(self.root, 'out')
        self.log = os.path.join(self.root, 'job.log')

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def prepare(self, sources, earlier):
        write_files(self.input, sources)
        os.makedirs(self.output, exist_ok=True)
        write_files(self.output, earlier)
        wait_for_file_clock(self.output)
        return snapshot(self.output)


class KeptTest(Fixture):
    """A replaced file is kept, named, and put back."""

    SOURCES = {b'a/x.mp3': tagged(b'Alpha', 3000, 1), b'b/y.mp3': tagged(b'Beta', 200, 2),
               b'top.ogg': random.Random(3).randbytes(500)}
    EARLIER = {b'Alpha/x.mp3': b'an earlier x', b'top.ogg': b'an earlier top', b'mine.txt': b'mine'}

    def test_the_replaced_file_is_kept_logged_and_named(self):
        before = self.prepare(self.SOURCES, self.EARLIER)
        job = run('--replace', '--log', self.log, '--json', self.input, self.output)
        self.assertEqual(job.returncode, 0, job.stdout + job.stderr)
        keep = KEEP + b'/' + job_id(self.log)
        after = files_in(snapshot(self.output))
        self.assertEqual(after, {b'Alpha/x.mp3': self.SOURCES[b'a/x.mp3'],
                                 b'Beta/y.mp3': self.SOURCES[b'b/y.mp3'],
                                 b'top.ogg': self.SOURCES[b'top.ogg'], b'mine.txt': b'mine',
                                 keep + b'/Alpha/x.mp3': b'an earlier x',
                                 keep + b'/top.ogg': b'an earlier top'})
        summary = json.loads(job.stdout)
        output = os.fsencode(self.output)
        self.assertEqual(sorted((entry['destination'].encode(), entry['kept_at'].encode())
                                for entry in summary['replaced']),
                         sorted((os.path.join(output, name), os.path.join(output, keep, name))
                                for name in (b'Alpha/x.mp3', b'top.ogg')))
        # Each record names the file and where it goes, with its stamp as
        # it was under its name, before the entry that filed the copy.
        records = log_records(self.log)
        replacing = [index for index, record in enumerate(records) if 'replacing' in record]
        self.assertEqual(len(replacing), 2)
        for index in replacing:
            record = records[index]
            name = os.path.relpath(record['replacing'].encode(), output)
            self.assertEqual(record['replaced_to'].encode(), os.path.join(output, keep, name))
            self.assertEqual(record['size'], len(self.EARLIER[name]))
            entry = [at for at, line in enumerate(records)
                     if line.get('destination') == record['replacing'] and 'entry' in line]
            self.assertEqual(len(entry), 1)
            self.assertLess(index, entry[0])
            self.assertTrue(records[entry[0]]['replaced'])
            self.assertIn({'folder_made': os.path.dirname(record['replaced_to'])}, records[:index])

        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 0, undo.stdout)
        self.assertRegex(undo.stdout, rb'moved back: +2\n')
        self.assertEqual(snapshot(self.output), before)
        again = run('--undo', self.log)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertEqual(snapshot(self.output), before)

    def test_the_summary_names_where_the_old_bytes_are(self):
        self.prepare(self.SOURCES, self.EARLIER)
        job = run('--replace', '--log', self.log, self.input, self.output)
        keep = os.path.join(os.fsencode(self.output), KEEP, job_id(self.log))
        self.assertIn(b'Replaced (each earlier file kept, --undo puts it back):\n', job.stdout)
        self.assertIn(b'/Alpha/x.mp3 (kept as %s/Alpha/x.mp3)\n' % keep, job.stdout)
        self.assertIn(b'/top.ogg (kept as %s/top.ogg)\n' % keep, job.stdout)

    def test_undo_leaves_both_when_the_copy_changed_or_the_name_is_taken(self):
        # (what happens to the output after the job, the reason the undo gives,
        # what stays under the name)
        cases = [
            ('the copy rewritten', lambda name: write_files(self.output, {name: b'edited'}),
             b'changed since the job', b'edited'),
            ('the copy removed, another file put there',
             lambda name: (os.unlink(os.path.join(os.fsencode(self.output), name)),
                           write_files(self.output, {name: b'someone else'})),
             b'changed since the job', b'someone else'),
        ]
        for what, change, reason, stays in cases:
            with self.subTest(what):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.prepare(self.SOURCES, self.EARLIER)
                self.assertEqual(run('--replace', '--log', self.log, self.input, self.output).returncode, 0)
                change(b'Alpha/x.mp3')
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout)
                self.assertIn(b'/Alpha/x.mp3: ' + reason, undo.stdout)
                kept = KEEP + b'/' + job_id(self.log) + b'/Alpha/x.mp3'
                self.assertIn(b'%s: replaced file kept here: its name is taken' % kept, undo.stdout)
                after = files_in(snapshot(self.output))
                self.assertEqual(after[b'Alpha/x.mp3'], stays)
                self.assertEqual(after[kept], b'an earlier x')
                # The other one came back whole.
                self.assertEqual(after[b'top.ogg'], b'an earlier top')

    def test_the_scan_never_takes_what_a_job_kept(self):
        self.prepare(self.SOURCES, self.EARLIER)
        self.assertEqual(run('--replace', '--log', self.log, self.input, self.output).returncode, 0)
        # The output sorted as an input: the kept files are not filed again.
        again = run('-v', self.output, os.path.join(self.root, 'again'))
        self.assertIn(os.path.join(os.fsencode(self.output), KEEP) + b': dot-named folder', again.stdout)
        self.assertNotIn(b'an earlier', b''.join(files_in(snapshot(os.path.join(self.root, 'again'))).values()))

    def test_a_dry_run_of_the_undo_tells_what_would_come_back(self):
        before = self.prepare(self.SOURCES, self.EARLIER)
        self.assertEqual(run('--replace', '--log', self.log, self.input, self.output).returncode, 0)
        filed = snapshot(self.output)
        plan = run('-n', '--undo', self.log)
        self.assertEqual(plan.returncode, 0, plan.stdout)
        self.assertRegex(plan.stdout, rb'would be moved back: +2\n')
        self.assertEqual(snapshot(self.output), filed)
        self.assertEqual(run('--undo', self.log).returncode, 0)
        self.assertEqual(snapshot(self.output), before)


class RerunTest(Fixture):
    """The same bytes under the name are already there, whatever the options
    of either run: a second run changes nothing."""

    SOURCES = {b'a/x.mp3': tagged(b'Alpha', 3000, 1), b'c/y.mp3': tagged(b'Beta', 0, 3),
               b'top.ogg': random.Random(4).randbytes(900)}
    # b/x.mp3 has the name a/x.mp3 takes: left by a run, or kept beside it
    # by --keep-both.
    COLLIDING = {**SOURCES, b'b/x.mp3': tagged(b'Alpha', 300, 2)}
    OPTIONS = [(), ('--keep-both',), ('--replace',)]

    def stamps(self):
        output = os.fsencode(self.output)
        return {path: (os.lstat(os.path.join(output, path)).st_ino, data)
                for path, data in snapshot(self.output).items()}

    def check_second_run_changes_nothing(self, first, second, sources, earlier):
        shutil.rmtree(self.root)
        os.makedirs(self.root)
        self.prepare(sources, earlier)
        run(*first, self.input, self.output)
        filed = self.stamps()
        again = run(*second, '--log', self.log, '--json', self.input, self.output)
        self.assertEqual(self.stamps(), filed)
        summary = json.loads(again.stdout)
        self.assertEqual(summary['replaced'], [])
        outcomes = [record['outcome'] for record in log_records(self.log) if 'entry' in record]
        self.assertNotIn('filed', outcomes)
        self.assertEqual(summary['counts']['already_there'], outcomes.count('already_there'))
        return outcomes

    def test_a_run_again_with_any_options_changes_nothing(self):
        for first in self.OPTIONS:
            for second in self.OPTIONS:
                with self.subTest(first=first, second=second):
                    outcomes = self.check_second_run_changes_nothing(first, second, self.SOURCES, {})
                    self.assertEqual(outcomes, ['already_there'] * 3)

    def test_the_same_run_again_changes_nothing_over_an_earlier_file(self):
        for options in self.OPTIONS:
            for workers in ((), ('--jobs', '1')):
                with self.subTest(options=options, workers=workers):
                    outcomes = self.check_second_run_changes_nothing(
                        options + workers, options + workers, self.COLLIDING, {b'Beta/y.mp3': b'an earlier y'})
                    kept_both = options == ('--keep-both',)
                    replaced = options == ('--replace',)
                    self.assertEqual(outcomes.count('already_there'), 2 + 2 * kept_both + replaced)


class CompilationTest(Fixture):
    """--album-artist keeps a compilation whole: an album folder whose music
    shares one album title and names no album artist, by three or more
    artists, goes under "Various Artists", its companions with it."""

    def test_an_album_folder_by_many_artists_goes_under_various_artists(self):
        def song(artist, album):
            return mp3([('TPE1', artist), ('TALB', album)])
        write_files(self.input, {
            b'hits/1.mp3': song('Alpha', 'Hits'), b'hits/2.mp3': song('Beta', 'Hits'),
            b'hits/3.mp3': song('Gamma', 'Hits'), b'hits/cover.jpg': b'cover',
            b'duets/1.mp3': song('Alpha', 'Duets'), b'duets/2.mp3': song('Beta', 'Duets'),
            b'duets/3.mp3': song('Beta', 'Duets')})
        for workers in ('1', '4'):
            with self.subTest(workers=workers):
                shutil.rmtree(self.output, ignore_errors=True)
                job = run('--album-artist', '--companions', '--jobs', workers, '--layout', '{artist}/{album}',
                          self.input, self.output)
                self.assertEqual(job.returncode, 0, job.stdout)
                self.assertEqual(set(files_in(snapshot(self.output))), {
                    b'Various Artists/Hits/1.mp3', b'Various Artists/Hits/2.mp3',
                    b'Various Artists/Hits/3.mp3', b'Various Artists/Hits/cover.jpg',
                    b'Alpha/Duets/1.mp3', b'Beta/Duets/2.mp3', b'Beta/Duets/3.mp3'})
        # A compilation of two discs: each disc folder goes whole under
        # "Various Artists", and the cover above them goes to the album.
        shutil.rmtree(self.input)
        shutil.rmtree(self.output)
        write_files(self.input, {
            b'hits/CD1/1.mp3': song('Alpha', 'Hits'), b'hits/CD1/2.mp3': song('Beta', 'Hits'),
            b'hits/CD1/3.mp3': song('Gamma', 'Hits'), b'hits/CD2/1.mp3': song('Delta', 'Hits'),
            b'hits/CD2/2.mp3': song('Alpha', 'Hits'), b'hits/CD2/3.mp3': song('Beta', 'Hits'),
            b'hits/cover.jpg': b'cover'})
        job = run('--album-artist', '--companions', '--layout', '{albumartist}/{album}/{disc}',
                  self.input, self.output)
        self.assertEqual(job.returncode, 0, job.stdout)
        self.assertEqual(set(files_in(snapshot(self.output))), {
            b'Various Artists/Hits/Disc 1/1.mp3', b'Various Artists/Hits/Disc 1/2.mp3',
            b'Various Artists/Hits/Disc 1/3.mp3', b'Various Artists/Hits/Disc 2/1.mp3',
            b'Various Artists/Hits/Disc 2/2.mp3', b'Various Artists/Hits/Disc 2/3.mp3',
            b'Various Artists/Hits/cover.jpg'})
        # Without --album-artist, each song goes under its own artist.
        shutil.rmtree(self.output)
        run('--layout', '{artist}/{album}', self.input, self.output)
        self.assertIn(b'Gamma/Hits/3.mp3', files_in(snapshot(self.output)))


class InHandAtDepthTest(Fixture):
    """The undo of a job killed after a file moved, before its outcome was
    logged, finds it where the log says it was headed, at any depth."""

    def test_a_killed_move_under_a_two_level_layout_is_taken_back(self):
        sources = {b'a/x.mp3': mp3([('TPE1', 'Alpha'), ('TALB', 'First')]),
                   b'b/y.mp3': mp3([('TPE1', 'Beta'), ('TALB', 'Second')])}
        for options in (('--move',), ()):
            with self.subTest(options=options):
                shutil.rmtree(self.root)
                write_files(self.input, sources)
                os.makedirs(self.output)
                job = run(*options, '--jobs', '1', '--layout', '{artist}/{album}', '--log', self.log,
                          self.input, self.output)
                self.assertEqual(job.returncode, 0, job.stdout)
                # The job as a kill leaves it once the last file is filed and
                # before its outcome is logged.
                with open(self.log, 'rb') as file:
                    lines = file.read().split(b'\n')[:-1]
                last = max(index for index, line in enumerate(lines) if b'"entry"' in line)
                self.assertIn(b'"heading_to"', b''.join(lines[:last]))
                with open(self.log, 'wb') as file:
                    file.write(b''.join(line + b'\n' for line in lines[:last]))
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout)
                self.assertNotIn(b'not found', undo.stdout)
                self.assertEqual(files_in(snapshot(self.input)), sources)
                self.assertEqual(snapshot(self.output), {})


class KilledReplaceTest(Fixture):
    """SIGKILL at random moments of --replace jobs: the old bytes are always
    under their name or where the job keeps them, never nowhere, and the
    undo gives back the output as it was before the job."""

    def test_killed_replace_jobs_lose_no_old_file_and_are_taken_back(self):
        rng = random.Random(77)
        sources, earlier = {}, {}
        for index in range(200):
            folder = rng.choice([b'', b'a/', b'b/c/'])
            artist = rng.choice([b'Alpha', b'Beta', b''])
            data = rng.randbytes(rng.choice([0, 100, 5000, 70000, 400000]))
            data += id3v1_tag(artist) if artist else b''
            name = b'track%03d.mp3' % index
            sources[folder + name] = data
            if rng.random() < 0.7:
                earlier[(artist + b'/' if artist else b'') + name] = b'earlier %d' % index
        earlier[b'mine.txt'] = b'mine'
        pristine = os.path.join(self.root, 'pristine')
        write_files(pristine, earlier)
        write_files(self.input, sources)
        command = [PROGRAM, '--replace', '--log', self.log, self.input, self.output]
        start = time.monotonic()
        shutil.copytree(pristine, self.output)
        wait_for_file_clock(self.output)
        run(*command[1:])
        duration = time.monotonic() - start
        kills = 0
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                for path in (self.output, self.log, os.path.join(self.root, 'hold')):
                    if os.path.isdir(path):
                        shutil.rmtree(path)
                    elif os.path.exists(path):
                        os.unlink(path)
                shutil.copytree(pristine, self.output)
                wait_for_file_clock(self.output)
                before = snapshot(self.output)
                if attempt == 0:
                    # The first kill falls at a known point whatever the
                    # machine's speed: as the job opens a file with an
                    # earlier file under its name.
                    replaced = sorted(path for path in earlier if path != b'mine.txt')
                    name = '/' + os.path.basename(rng.choice(replaced)).decode()
                    job = HeldJob(command, HOLD_SHIM, os.path.join(self.root, 'hold'), name)
                    job.wait_held()
                    process = job.process
                else:
                    process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    time.sleep(rng.uniform(0, duration))
                if process.poll() is None:
                    process.send_signal(signal.SIGKILL)
                process.wait()
                killed = process.returncode == -signal.SIGKILL
                kills += killed
                self.check_nothing_lost(sources, earlier)
                records = log_records(self.log) if os.path.exists(self.log) else []
                if not records:
                    self.assertEqual(snapshot(self.output), before)
                    continue
                ended = 'end' in records[-1]
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 0 if ended else 1, undo.stdout + undo.stderr)
                self.assertNotIn(b'replaced file', undo.stdout)
                left = self.without_leftovers(snapshot(self.output), records, before)
                self.assertEqual({p: d for p, d in left.items() if before.get(p, 1) != d},
                                 {p: d for p, d in before.items() if left.get(p, 1) != d}, undo.stdout)
        print('killed --replace jobs: %d' % kills, file=sys.stderr)
        self.assertTrue(kills, 'no kill landed while a job ran')

    def check_nothing_lost(self, sources, earlier):
        """Every source as it was; every earlier file's bytes under its name
        or, once, below the keep folder under that name."""
        self.assertEqual(files_in(snapshot(self.input)), sources)
        output = files_in(snapshot(self.output))
        for name, data in earlier.items():
            kept = [path for path in output if path.startswith(KEEP + b'/')
                    and path.split(b'/', 2)[2] == name and output[path] == data]
            self.assertEqual(int(output.get(name) == data) + len(kept), 1, name)

    def without_leftovers(self, tree, records, before):
        """The output less what a kill may leave that no undo can know of:
        a hidden copy of a job whose copies cannot be unnamed, and an empty
        folder made just before the kill, before its log line."""
        made = {record['folder_made'].encode() for record in records if 'folder_made' in record}
        kept = {}
        for path, data in tree.items():
            if TEMPORARY_NAME.match(os.path.basename(path)):
                continue
            if data is None and path not in before:
                full = os.path.join(os.fsencode(self.output), path)
                if not os.listdir(full) and full not in made:
                    continue
            kept[path] = data
        return kept


def main():
    global PROGRAM, HOLD_SHIM
    arguments, rest = program_arguments('--program', '--hold-shim')
    PROGRAM = arguments.program
    HOLD_SHIM = arguments.hold_shim
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
