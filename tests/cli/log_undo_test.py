#!/usr/bin/env python3
"""vellorin-sort's machine-readable side: --json, -v, -q, the --log file and --undo.

Run against the built program:  log_undo_test.py --program PATH [unittest options]

Trees are compared byte for byte: every folder and file name (as bytes, so
names that are not UTF-8 count too) and every file's contents.
"""

import base64
import json
import os
import random
import re
import resource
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
                              wait_for_file_clock, write_files, write_log)

PROGRAM = None
HOLD_SHIM = None
LOG_ENDS_EARLY = (b"the log ends before the job's end: files filed after its last line "
                  b"are not known")
TEMPORARY_NAME = re.compile(rb'^\.vellorin-[0-9a-f]{8}\.part$')


def tagged(artist, size, key):
    return random.Random(key).randbytes(size) + id3v1_tag(artist, title='Title')




def without_temporaries(tree):
    return {path: data for path, data in tree.items()
            if not TEMPORARY_NAME.match(os.path.basename(path))}


def files_in(tree):
    return {path for path, data in tree.items() if data is not None}


def run(*arguments, **options):
    return run_program(PROGRAM, *arguments, **options)


def path_of(record, key):
    """A path of the log, byte for byte: KEY_base64 when the name is not UTF-8."""
    if key + '_base64' in record:
        return base64.b64decode(record[key + '_base64'], validate=True)
    return record[key].encode()


# Names that break careless code: spaces, quotes, a backslash, a line end,
# a leading dash, glob characters, non-Latin text, and bytes that are not UTF-8.
AWKWARD = {
    b'plain.mp3': tagged(b'Alpha', 3000, 1),
    b'with space/it\'s "quoted".mp3': tagged(b'Alpha', 2000, 2),
    b'back\\slash.mp3': tagged(b'AC/DC', 1000, 3),
    b'line\nend.mp3': tagged(b'Beta', 500, 4),
    b'-dash/--leading.mp3': tagged(b'Beta', 0, 5),
    b'glob/[*?].mp3': random.Random(6).randbytes(700),
    'd\u00e9j\u00e0 vu/\u6771\u4eac.mp3'.encode(): tagged('Bj\u00f6rk'.encode(), 800, 7),
    b'latin1-\xe9t\xe9/caf\xe9.mp3': tagged(b'Mot\xf6rhead', 900, 8),
    b'bad\xff\xfebytes.ogg': random.Random(9).randbytes(300),
    b'deep/er/and/deeper/big.mp3': tagged(b'Gamma', 300000, 10),
    b'empty.mp3': b'',
}


class Fixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='vellorin-log-')
        self.input = os.path.join(self.root, 'in')
        self.output = os.path.join(self.root, 'out')
        self.log = os.path.join(self.root, 'job.log')

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SummaryTest(Fixture):
    def test_json_summary_parses_and_its_counts_are_the_files_on_disk(self):
        for move in (False, True):
            with self.subTest(move=move):
                shutil.rmtree(self.root)
                write_files(self.input, AWKWARD)
                # Taken in a move (never replaced), replaced in a copy that asks to.
                write_files(self.output, {b'Alpha/plain.mp3': b'there before'})
                wait_for_file_clock(self.output)
                result = run('--move' if move else '--replace', '--json', self.input, self.output)
                self.assertEqual(result.returncode, 1 if move else 0, result.stderr)
                self.assertEqual(result.stderr, b'')
                checked = subprocess.run([sys.executable, '-m', 'json.tool'], input=result.stdout,
                                         stdout=subprocess.DEVNULL)
                self.assertEqual(checked.returncode, 0, result.stdout)
                summary = json.loads(result.stdout)
                counts = summary['counts']

                # The file the copy replaced is kept, not filed.
                output_files = files_in(snapshot(self.output))
                kept = {path for path in output_files if path.startswith(b'.vellorin-replaced/')}
                self.assertEqual({os.path.basename(path) for path in kept}, set() if move else {b'plain.mp3'})
                output_files -= kept
                filed = len(output_files) - (0 if not move else 1)
                self.assertEqual(counts['filed'], filed)
                self.assertEqual(counts['filed'],
                                 counts['filed_in_artist_folders'] + counts['filed_in_output_folder'])
                self.assertEqual(counts['filed_in_output_folder'],
                                 sum(1 for path in output_files if b'/' not in path))
                left = files_in(snapshot(self.input)) if move else set()
                self.assertEqual(counts['left'], len(left))
                self.assertEqual({path_of(entry, 'source') for entry in summary['not_filed']},
                                 {os.path.join(os.fsencode(self.input), path) for path in left})
                self.assertEqual(summary['left_by_reason'],
                                 {'destination already exists': 1} if move else {})
                self.assertEqual(summary['mode'], 'move' if move else 'copy')
                self.assertEqual([path_of(entry, 'destination') for entry in summary['replaced']],
                                 [] if move else [os.path.join(os.fsencode(self.output),
                                                               b'Alpha/plain.mp3')])
                self.assertEqual(counts['replaced'], len(summary['replaced']))
                self.assertFalse(summary['stopped'])
                self.assertIsInstance(summary['seconds'], float)
                self.assertNotIn(b'\r', result.stdout)

    def test_verbose_and_quiet(self):
        # (options, a file left in place?, exit code, lines that must be there, summary shown?)
        cases = [
            ([], False, 0, [], True),
            (['-v'], False, 0, [b'/in/a.mp3 -> ', b'/out/Alpha/a.mp3', b'/in/b.ogg -> '], True),
            (['-v', '--move'], True, 1, [b'/in/a.mp3 stays (destination already exists)'], True),
            (['-q'], False, 0, [], False),
            (['--quiet', '--move'], True, 1, [b'/in/a.mp3: destination already exists'], True),
            (['-n', '-q'], False, 0, [b'/in/a.mp3 -> '], False),
        ]
        for options, taken, code, lines, summary_shown in cases:
            with self.subTest(options=options, taken=taken):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, {b'a.mp3': tagged(b'Alpha', 100, 1),
                                         b'b.ogg': b'untagged'})
                if taken:
                    write_files(self.output, {b'Alpha/a.mp3': b'taken'})
                result = run(*options, self.input, self.output)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual(result.stderr, b'')
                for line in lines:
                    self.assertIn(line, result.stdout)
                self.assertEqual(b'filed into artist folders:' in result.stdout, summary_shown,
                                 result.stdout)
                if options == ['-q']:
                    self.assertEqual(result.stdout, b'')

    def test_json_dry_run_prints_only_the_object(self):
        write_files(self.input, AWKWARD)
        result = run('-n', '--json', self.input, self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = json.loads(result.stdout)
        self.assertTrue(summary['dry_run'])
        self.assertEqual(summary['counts']['filed'], len(AWKWARD))
        self.assertFalse(os.path.exists(self.output))


class LogTest(Fixture):
    def test_log_records_the_job_line_by_line(self):
        files = dict(AWKWARD)
        write_files(self.input, files)
        write_files(self.output, {b'Alpha/plain.mp3': b'there before'})
        result = run('--move', '--log', self.log, self.input, self.output)
        self.assertEqual(result.returncode, 1, result.stderr)
        records = log_records(self.log)

        header = records[0]
        self.assertEqual(header['vellorin_log'], 1)
        self.assertEqual(header['program'], 'vellorin-sort')
        self.assertEqual(header['job'], 'sort')
        self.assertEqual(header['mode'], 'move')
        self.assertFalse(header['dry_run'])
        self.assertEqual(path_of(header, 'input'), os.fsencode(self.input))
        self.assertEqual(path_of(header, 'output').rstrip(b'/'), os.fsencode(self.output))
        self.assertRegex(header['started'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$')
        self.assertEqual(header['host'], os.uname().nodename)
        self.assertTrue(header['version'])

        entries = [record for record in records if 'entry' in record]
        self.assertEqual([entry['entry'] for entry in entries], list(range(1, len(files) + 1)))
        sources = {path_of(entry, 'source') for entry in entries}
        self.assertEqual(sources, {os.path.join(os.fsencode(self.input), p) for p in files})
        for entry in entries:
            source = path_of(entry, 'source')
            if entry['outcome'] == 'left':
                self.assertEqual(entry['reason'], 'destination already exists')
                self.assertTrue(os.path.isfile(source))
                continue
            self.assertEqual(entry['outcome'], 'filed')
            destination = path_of(entry, 'destination')
            status = os.lstat(destination)
            self.assertEqual((entry['device'], entry['inode'], entry['size'], entry['mtime_ns']),
                             (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns))
            self.assertFalse(entry['replaced'])
            self.assertIn(entry['into'], ('artist_folder', 'output_folder'))
        # Names that are not UTF-8 come back byte for byte, and only they need base64.
        encoded = [entry for entry in entries if 'source_base64' in entry]
        self.assertEqual({os.path.basename(path_of(entry, 'source')) for entry in encoded},
                         {b'caf\xe9.mp3', b'bad\xff\xfebytes.ogg'})
        made = {path_of(record, 'folder_made') for record in records if 'folder_made' in record}
        self.assertNotIn(os.path.join(os.fsencode(self.output), b'Alpha'), made)
        self.assertIn(os.path.join(os.fsencode(self.output), b'Beta'), made)

        end = records[-1]
        self.assertIn('end', end)
        self.assertFalse(end['stopped'])
        self.assertEqual(end['filed'], len(files) - 1)
        self.assertEqual(end['left'], 1)

    def test_a_second_job_appends_to_the_log(self):
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 10, 1)})
        for _ in range(2):
            run('--log', self.log, self.input, self.output)
        headers = [record for record in log_records(self.log) if 'vellorin_log' in record]
        self.assertEqual(len(headers), 2)


class UndoTest(Fixture):
    def job_and_undo(self, options, files, before_output):
        write_files(self.input, files)
        write_files(self.output, before_output)
        os.makedirs(os.path.join(self.output, 'Gamma'), exist_ok=True)   # an empty folder of the user's
        before = (snapshot(self.input), snapshot(self.output))
        identities = {path: os.lstat(os.path.join(os.fsencode(self.input), path))
                      for path in files_in(before[0])}
        result = run(*options, '--log', self.log, self.input, self.output)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotEqual(snapshot(self.output), before[1])
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 0, undo.stdout + undo.stderr)
        self.assertEqual((snapshot(self.input), snapshot(self.output)), before)
        return identities, undo

    def test_round_trip_of_copy_and_move_jobs_over_awkward_names(self):
        for options in ([], ['--move']):
            with self.subTest(options=options):
                shutil.rmtree(self.root, ignore_errors=True)
                identities, undo = self.job_and_undo(options, AWKWARD,
                                                     {b'Alpha/mine.mp3': b'the user\'s own'})
                self.assertIn(b'Took back %d files' % len(AWKWARD), undo.stdout)
                if options:
                    # A rename back: the very same files, not copies of them.
                    for path, status in identities.items():
                        self.assertEqual(os.lstat(os.path.join(os.fsencode(self.input), path)).st_ino,
                                         status.st_ino)

    def test_move_across_file_systems_and_back(self):
        shm = '/dev/shm'
        if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(self.root).st_dev:
            self.skipTest('no second file system at /dev/shm')
        other = tempfile.mkdtemp(prefix='vellorin-log-', dir=shm)
        try:
            self.input = os.path.join(other, 'in')
            before, _ = self.job_and_undo(['--move'], AWKWARD, {})
            # Copied out and back, each file keeps the time it had.
            for path, status in before.items():
                self.assertEqual(os.lstat(os.path.join(os.fsencode(self.input), path)).st_mtime_ns,
                                 status.st_mtime_ns, path)
        finally:
            shutil.rmtree(other, ignore_errors=True)

    def test_a_source_that_cannot_be_removed_stays_and_its_folder_goes(self):
        # A move to another file system whose source is immutable: the
        # source stays, the reason is the source's, the folder made for it
        # goes at the job's end, and the log says so, so the undo leaves
        # alone a folder of that name made afterwards.
        shm = '/dev/shm'
        if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(self.root).st_dev:
            self.skipTest('no second file system at /dev/shm')
        write_files(self.input, {b'stuck.mp3': tagged(b'Gone', 100, 1), b'free.mp3': tagged(b'Kept', 100, 2)})
        stuck = os.path.join(self.input, 'stuck.mp3')
        if subprocess.run(['chattr', '+i', stuck], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest('no immutable files here')
        self.output = tempfile.mkdtemp(prefix='vellorin-log-', dir=shm)
        try:
            result = run('--move', '--log', self.log, self.input, self.output)
            subprocess.run(['chattr', '-i', stuck])
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn(b'stuck.mp3: source could not be removed: Operation not permitted', result.stdout)
            self.assertEqual(snapshot(self.output), {b'Kept': None, b'Kept/free.mp3': tagged(b'Kept', 100, 2)})
            records = log_records(self.log)
            gone = os.path.join(os.fsencode(self.output), b'Gone')
            self.assertIn(gone, [path_of(r, 'folder_made').rstrip(b'/') for r in records if 'folder_made' in r])
            self.assertEqual([path_of(r, 'folder_removed').rstrip(b'/') for r in records if 'folder_removed' in r],
                             [gone])
            os.mkdir(gone)   # the user's own, made after the job
            undo = run('--undo', self.log)
            self.assertEqual(undo.returncode, 0, undo.stdout)
            self.assertRegex(undo.stdout, rb'artist folders removed: +1\n')
            self.assertTrue(os.path.isdir(gone))
            self.assertEqual(snapshot(self.input), {b'stuck.mp3': tagged(b'Gone', 100, 1),
                                                    b'free.mp3': tagged(b'Kept', 100, 2)})
        finally:
            subprocess.run(['chattr', '-i', stuck], stderr=subprocess.DEVNULL)
            shutil.rmtree(self.output, ignore_errors=True)

    def test_undo_leaves_what_changed_since_alone_and_says_why(self):
        write_files(self.input, {b'edited.mp3': tagged(b'Alpha', 100, 1),
                                 b'moved on.mp3': tagged(b'Alpha', 100, 2),
                                 b'sub/source taken.mp3': tagged(b'Beta', 100, 3),
                                 b'fine.mp3': tagged(b'Beta', 100, 4)})
        result = run('--move', '--log', self.log, self.input, self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = os.fsencode(self.output)
        with open(os.path.join(out, b'Alpha/edited.mp3'), 'ab') as file:
            file.write(b'a new tag')
        os.rename(os.path.join(out, b'Alpha/moved on.mp3'), os.path.join(out, b'elsewhere.mp3'))
        write_files(self.input, {b'sub/source taken.mp3': b'a new file at the old name'})
        kept = snapshot(self.output)

        undo = run('--undo', self.log, '--log', os.path.join(self.root, 'undo.log'))
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        for name, reason in ((b'Alpha/edited.mp3', b'changed since the job'),
                             (b'Alpha/moved on.mp3', b'no longer at its destination'),
                             (b'Beta/source taken.mp3', b'source path taken')):
            self.assertIn(os.path.join(out, name) + b': ' + reason + b'\n', undo.stdout)
        self.assertIn(b'left as they are:                  3', undo.stdout)
        # The three stay exactly as they are; only fine.mp3 went back.
        now = snapshot(self.output)
        del kept[b'Beta/fine.mp3']
        self.assertEqual(now, kept)
        self.assertEqual(files_in(snapshot(self.input)),
                         {b'fine.mp3', b'sub/source taken.mp3'})
        with open(os.path.join(self.input, 'sub/source taken.mp3'), 'rb') as file:
            self.assertEqual(file.read(), b'a new file at the old name')
        undo_log = log_records(os.path.join(self.root, 'undo.log'))
        self.assertEqual(undo_log[0]['job'], 'undo')
        self.assertEqual(sorted(record['outcome'] for record in undo_log if 'entry' in record),
                         ['left', 'left', 'left', 'restored'])

    def test_undo_of_copies_removes_only_the_jobs_own_files(self):
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 100, 1), b'b.mp3': tagged(b'Alpha', 100, 2),
                                 b'c.mp3': tagged(b'Alpha', 100, 3), b'd.mp3': tagged(b'Beta', 100, 4)})
        self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)
        out = os.fsencode(self.output)
        os.remove(os.path.join(self.input, 'd.mp3'))   # its copy is now the only one
        with open(os.path.join(out, b'Alpha/a.mp3'), 'r+b') as file:
            file.write(b'X')          # same size, new contents and time
        # The log says c.mp3 replaced a file from before the job.
        records = log_records(self.log)
        for record in records:
            if record.get('entry') and record['source'].endswith('/c.mp3'):
                record['replaced'] = True
        write_log(self.log, records)

        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        self.assertIn(b'/Alpha/a.mp3: changed since the job\n', undo.stdout)
        self.assertIn(b'/Alpha/c.mp3: replaced: not restorable\n', undo.stdout)
        self.assertIn(b'/Beta/d.mp3: source gone: the copy is the last one\n', undo.stdout)
        self.assertEqual(files_in(snapshot(self.output)),
                         {b'Alpha/a.mp3', b'Alpha/c.mp3', b'Beta/d.mp3'})
        self.assertEqual(len(files_in(snapshot(self.input))), 3)

    def test_a_log_of_two_jobs_is_taken_back_newest_first(self):
        # The second job moves the first job's output on, into a second folder.
        write_files(self.input, AWKWARD)
        before = snapshot(self.input)
        second = os.path.join(self.root, 'second')
        self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
        self.assertEqual(run('-m', '--log', self.log, self.output, second).returncode, 0)
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 0, undo.stdout + undo.stderr)
        self.assertIn(b'Took back %d files' % (2 * len(AWKWARD)), undo.stdout)
        self.assertEqual(snapshot(self.input), before)
        self.assertEqual(files_in(snapshot(self.output)), set())
        self.assertEqual(snapshot(second), {})

    def test_dry_run_of_an_undo_changes_nothing(self):
        write_files(self.input, AWKWARD)
        self.assertEqual(run('--move', '--log', self.log, self.input, self.output).returncode, 0)
        after = (snapshot(self.input), snapshot(self.output))
        undo_log = os.path.join(self.root, 'undo.log')
        undo = run('--undo', self.log, '-n', '--log', undo_log)
        self.assertEqual(undo.returncode, 0, undo.stdout + undo.stderr)
        self.assertIn(b'Dry run: %d files would be taken back' % len(AWKWARD), undo.stdout)
        self.assertEqual((snapshot(self.input), snapshot(self.output)), after)
        outcomes = {record['outcome'] for record in log_records(undo_log) if 'entry' in record}
        self.assertEqual(outcomes, {'planned'})
        summary = json.loads(run('--undo', self.log, '-n', '--json').stdout)
        self.assertEqual(summary['counts']['restored'], len(AWKWARD))

    def test_logs_that_cannot_be_taken_back(self):
        write_files(self.input, {b'a.mp3': b'x'})
        cases = [
            # A line cut short may only be followed by a new job.
            ('not JSON', b'{"vellorin_log":1,"job":"sort"}\nnot json\n{"entry":1}\n',
             b'line 2: not a log record'),
            ('no header', b'{"entry":1}\n', b'before the first job'),
            ('a newer format', b'{"vellorin_log":99}\n', b'log format'),
            ('only a dry run', None, b'holds no job to take back'),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                if text is None:
                    os.remove(self.log)
                    run('-n', '--log', self.log, self.input, self.output)
                else:
                    with open(self.log, 'wb') as file:
                        file.write(text)
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 2)
                self.assertIn(b'vellorin-sort: ', undo.stderr)
                self.assertIn(message, undo.stderr)


class KilledJobTest(Fixture):
    """A job killed with SIGKILL: its log parses up to its last whole line and
    its undo takes back what was done, saying the log ends early (exit 1);
    one that ended before the kill came is taken back whole (exit 0)."""

    def test_killed_jobs_are_taken_back(self):
        rng = random.Random(2024)
        files = {}
        for index in range(300):
            folder = rng.choice([b'', b'a/', b'b/c/'])
            size = rng.choice([0, 100, 4000, 60000, 1 << 20])
            artist = rng.choice([b'Alpha', b'Beta', b'Gamma Delta', b''])
            data = rng.randbytes(size) + (id3v1_tag(artist) if artist else b'')
            files[folder + b'track%03d\xff.mp3' % index] = data
        kills = {False: 0, True: 0}
        for move in (False, True):
            options = ['--move'] if move else []
            # How long the whole job takes here, so the kills fall while one runs.
            write_files(self.input, files)
            start = time.monotonic()
            run(*options, self.input, self.output)
            duration = time.monotonic() - start
            for attempt in range(6):
                with self.subTest(move=move, attempt=attempt):
                    shutil.rmtree(self.root, ignore_errors=True)
                    write_files(self.input, files)
                    write_files(self.output, {b'mine.txt': b'before'})
                    before = (snapshot(self.input), snapshot(self.output))
                    command = [PROGRAM] + options + ['--log', self.log, self.input, self.output]
                    process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    time.sleep(rng.uniform(0, duration))
                    if process.poll() is None:
                        process.send_signal(signal.SIGKILL)
                    process.wait()
                    # A job the kill came too late for ended whole: its log
                    # ends as it should, and its undo takes back all of it.
                    killed = process.returncode == -signal.SIGKILL
                    kills[move] += killed

                    # Every whole line parses: log_records raises otherwise.
                    records = log_records(self.log) if os.path.exists(self.log) else []
                    if not records:
                        # Killed before its header: the job had not begun.
                        self.assertEqual((snapshot(self.input), snapshot(self.output)), before)
                        continue
                    self.assertEqual(records[0]['job'], 'sort')
                    # The kill may land after the job's end line was written.
                    ended = 'end' in records[-1]
                    self.assertTrue(ended or killed, 'a job that ended by itself logged no end')
                    undo = run('--undo', self.log)
                    self.assertEqual(undo.returncode, 0 if ended else 1, undo.stdout + undo.stderr)
                    self.assertEqual(LOG_ENDS_EARLY in undo.stdout, not ended, undo.stdout)
                    self.assertEqual(without_temporaries(snapshot(self.input)), before[0])
                    output = without_temporaries(snapshot(self.output))
                    # A temporary file a killed copy left keeps its folder;
                    # so does a kill between a folder's making and its log
                    # line, which leaves it empty and unknown to the undo.
                    made = {path_of(record, 'folder_made') for record in records
                            if 'folder_made' in record}
                    leftover = {path for path, data in output.items()
                                if data is None and path not in before[1]}
                    for folder in leftover:
                        names = os.listdir(os.path.join(os.fsencode(self.output), folder))
                        self.assertTrue(all(TEMPORARY_NAME.match(n) for n in names), (folder, names))
                        if not names:
                            self.assertNotIn(os.path.join(os.fsencode(self.output), folder), made)
                        del output[folder]
                    self.assertEqual(output, before[1])
        print('killed jobs: copy %d, move %d' % (kills[False], kills[True]), file=sys.stderr)
        self.assertTrue(kills[False] and kills[True], 'no kill landed while a job ran')


class StoppedUndoTest(Fixture):
    """SIGTERM during an undo: it stops between files, says so, exits 1, and
    every file is in exactly one place; a second undo takes back the rest."""

    def test_stopped_undo_leaves_every_file_once_and_can_go_on(self):
        files = {b'f%02d/t%04d.mp3' % (index % 40, index): tagged(b'A%d' % (index % 7), 50, index)
                 for index in range(3000)}
        write_files(self.input, files)
        before = snapshot(self.input)
        self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
        moved = snapshot(self.output)
        # The newest entry goes back first: once it is back, the undo runs.
        newest = [record for record in log_records(self.log) if 'entry' in record][-1]
        process = subprocess.Popen([PROGRAM, '--undo', self.log], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.exists(path_of(newest, 'source')) and time.monotonic() < deadline:
            time.sleep(0.0005)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate()
        self.assertEqual(err, b'')
        print('undo exit status after SIGTERM: %d' % process.returncode, file=sys.stderr)
        if process.returncode == 1:
            self.assertIn(b'Stopped before the end of the undo.', out)
        else:
            self.assertEqual(process.returncode, 0, out)   # it ended before the signal
        back = files_in(snapshot(self.input))
        still = {os.path.basename(path) for path in files_in(snapshot(self.output))}
        self.assertEqual(len(back) + len(still), len(files))
        self.assertEqual({os.path.basename(path) for path in back} & still, set())
        # What the first undo took back counts as back already.
        again = run('--undo', self.log)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertIn(b'Took back %d files' % len(files), again.stdout)
        self.assertEqual(snapshot(self.input), before)
        self.assertEqual(files_in(snapshot(self.output)), set())
        self.assertTrue(moved)


def summary_text(output):
    """A summary without its timing, which differs from run to run."""
    return re.sub(rb' in [0-9.]+ s\.', b' in T s.', output)


def held(command, name, fifo, open_files=None):
    """Starts `command` held at its opens of a path ending in `name` (the
    preloaded shim waits on `fifo` until the test opens its other end);
    with `open_files`, that is the most files it may open."""
    os.mkfifo(fifo)
    environment = dict(os.environ, VELLORIN_HOLD_NAME=name, VELLORIN_HOLD_FIFO=fifo,
                       LD_PRELOAD=HOLD_SHIM)
    limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))) if open_files else None
    return subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limit)


def held_now(process):
    """Whether one of the program's threads is held (in the open of the FIFO)."""
    for thread in os.listdir('/proc/%d/task' % process.pid):
        with open('/proc/%d/task/%s/wchan' % (process.pid, thread)) as wchan:
            if wchan.read() == 'wait_for_partner':
                return True
    return False


def release(fifo, process):
    """Lets a held program go on past one held open. It waits until one of
    the program's threads is held there, so an earlier hold that has not yet
    let go of the FIFO cannot take this one."""
    wait_until(lambda: held_now(process), 'the program to be held')
    os.close(os.open(fifo, os.O_WRONLY))


def wait_until(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.002)


def test_user():
    """A second user, made once, for logs of someone else."""
    name = 'vellorin-test'
    if subprocess.run(['id', '-u', name], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        made = subprocess.run(['useradd', '--no-create-home', '--shell', '/usr/sbin/nologin', name],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            return None
    return name


class AcrossJobsTest(Fixture):
    """Nothing lost across jobs: a copy never destroys a different file, a
    re-run changes nothing, and an undo takes back only what its job did."""

    def test_junk_is_left_out_without_a_fault_unless_asked_for(self):
        apple_double = b'\x00\x05\x16\x07\x00\x02\x00\x00' + b'\0' * 80
        files = {b'album/01 - Song.mp3': tagged(b'Alpha', 300, 1),
                 b'album/._01 - Song.mp3': apple_double,
                 b'album/._intro.mp3': tagged(b'Alpha', 300, 2),   # a song so named
                 b'album/.DS_Store': b'\0\0\0\1Bud1', b'album/Thumbs.db': b'thumbs',
                 b'album/DESKTOP.INI': b'[.ShellClassInfo]', b'@eaDir/x.jpg': b'thumb',
                 b'.Trashes/y.mp3': tagged(b'Beta', 300, 3), b'$RECYCLE.BIN/z.mp3': tagged(b'Beta', 300, 4),
                 b'lost+found/w.mp3': tagged(b'Beta', 300, 5)}
        write_files(self.input, files)
        job = run(self.input, self.output)
        self.assertEqual(job.returncode, 0, job.stdout)
        self.assertRegex(job.stdout, rb'junk left out: +8\n')
        self.assertNotIn(b'DS_Store', job.stdout)
        self.assertEqual(files_in(snapshot(self.output)), {b'Alpha/01 - Song.mp3', b'Alpha/._intro.mp3'})
        listed = run('-v', '--dry-run', self.input, os.path.join(self.root, 'plan'))
        self.assertIn(b'Junk left out:', listed.stdout)
        self.assertIn(b'._01 - Song.mp3: junk', listed.stdout)
        shutil.rmtree(self.output)
        # More left out on request, by path below the input or by name.
        fewer = run('--exclude', 'album/0*', '--exclude', '._intro.mp3', self.input, self.output)
        self.assertEqual(fewer.returncode, 0, fewer.stdout)
        self.assertRegex(fewer.stdout, rb'excluded: +2\n')
        self.assertEqual(files_in(snapshot(self.output)), set())
        folder = run('-v', '--exclude', 'album', '--dry-run', self.input, self.output)
        self.assertRegex(folder.stdout, rb'excluded: +1\n')
        self.assertIn(b'album: excluded', folder.stdout)
        everything = run('--include-junk', self.input, self.output)
        # All but the dot-named folder, which is never entered.
        self.assertEqual(everything.returncode, 1, everything.stdout)
        self.assertEqual(len(files_in(snapshot(self.output))), len(files) - 1)

    def test_a_run_again_with_keep_both_adds_nothing(self):
        # c/x.mp3 holds a/x.mp3's bytes: one job's two alike files are both
        # kept, and each finds its own copy again on the second run.
        write_files(self.input, {b'a/x.mp3': tagged(b'Alpha', 300, 1), b'b/x.mp3': tagged(b'Alpha', 300, 2),
                                 b'c/x.mp3': tagged(b'Alpha', 300, 1)})
        write_files(self.output, {b'Alpha/x.mp3': b'an earlier song'})
        for options in ((), ('--jobs', '1')):
            with self.subTest(options=options):
                first = run('--keep-both', *options, self.input, self.output)
                self.assertEqual(first.returncode, 0, first.stdout)
                filed = snapshot(self.output)
                self.assertEqual(len(files_in(filed)), 4)
                again = run('--keep-both', *options, self.input, self.output)
                self.assertEqual(again.returncode, 0, again.stdout)
                self.assertRegex(again.stdout, rb'already there \(not rewritten\): +3\n')
                self.assertEqual(snapshot(self.output), filed)
                plan = run('--keep-both', '--dry-run', *options, self.input, self.output)
                self.assertRegex(plan.stdout, rb'already there \(not rewritten\): +3\n')
                shutil.rmtree(self.output)
                write_files(self.output, {b'Alpha/x.mp3': b'an earlier song'})

    def test_a_second_job_never_replaces_a_different_song_and_a_rerun_rewrites_nothing(self):
        first, second = tagged(b'Bj\xc3\xb6rk', 5000, 1), tagged(b'Bj\xc3\xb6rk', 6000, 2)
        other_input = os.path.join(self.root, 'in2')
        write_files(self.input, {b'01 - Intro.mp3': first, b'02.mp3': tagged(b'Bj\xc3\xb6rk', 10, 3)})
        write_files(other_input, {b'01 - Intro.mp3': second})
        self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
        wait_for_file_clock(self.output)
        song = os.path.join(os.fsencode(self.output), 'Björk/01 - Intro.mp3'.encode())

        result = run(other_input, self.output)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(b'a different file has that name: 1', result.stdout)
        with open(song, 'rb') as file:
            self.assertEqual(file.read(), first)
        with open(os.path.join(other_input, '01 - Intro.mp3'), 'rb') as file:
            self.assertEqual(file.read(), second)
        # The first job's undo still finds its file as it placed it.
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 0, undo.stdout)

        # A copy run twice: the second run writes nothing and its undo
        # leaves what the first made.
        copy_log = os.path.join(self.root, 'copy.log')
        self.assertEqual(run(self.input, self.output).returncode, 0)
        made = {path: os.lstat(os.path.join(os.fsencode(self.output), path))
                for path in files_in(snapshot(self.output))}
        again = run('--log', copy_log, self.input, self.output)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertRegex(again.stdout, rb'already there \(not rewritten\): +2\n')
        self.assertIn(b'(0 B)', again.stdout)
        for path, status in made.items():
            now = os.lstat(os.path.join(os.fsencode(self.output), path))
            self.assertEqual((now.st_ino, now.st_mtime_ns), (status.st_ino, status.st_mtime_ns))
        self.assertEqual({r['outcome'] for r in log_records(copy_log) if 'entry' in r},
                         {'already_there'})
        undo = run('--undo', copy_log)
        self.assertEqual(undo.returncode, 0, undo.stdout)
        self.assertEqual(set(made), files_in(snapshot(self.output)))

    def test_undo_of_a_copy_leaves_it_when_its_source_changed_since(self):
        # (what happens to the source, reason)
        cases = [
            ('emptied', lambda path: open(path, 'wb').close(), b'source changed since the job'),
            ('edited, same size', lambda path: os.utime(path, ns=(0, 10 ** 9)),
             b'source changed since the job'),
            ('replaced by another file', lambda path: (write_files(os.path.dirname(path), {
                b'new': b'x' * os.path.getsize(path)}), os.rename(os.path.join(
                    os.path.dirname(path), 'new'), path)), b'source changed since the job'),
            ('removed', os.remove, b'source gone: the copy is the last one'),
        ]
        for name, change, reason in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, {b'a.mp3': tagged(b'Alpha', 4000, 1)})
                self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)
                copy = os.path.join(self.output, 'Alpha', 'a.mp3')
                kept = snapshot(self.output)
                change(os.path.join(self.input, 'a.mp3'))
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout)
                self.assertIn(os.fsencode(copy) + b': ' + reason + b'\n', undo.stdout)
                self.assertEqual(snapshot(self.output), kept)

    def test_undo_removes_a_copy_a_power_cut_left_short_and_no_edited_one(self):
        # What a cut leaves of a copy named before its bytes were on disk
        # (earlier versions did so): fewer bytes, or blocks of zeros, in the
        # file the job made. A copy edited since (a tag written over it)
        # holds bytes of its own, and stays.
        files = {b'%d.mp3' % key: tagged(b'Alpha', 9000, key) for key in range(5)}
        write_files(self.input, files)
        self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)

        def rewrite(name, change):
            path = os.path.join(self.output, 'Alpha', name)
            data = bytearray(files[name.encode()])
            change(data)
            with open(path, 'r+b') as file:   # in place: the job's own file still
                file.truncate(len(data))
                file.write(bytes(data))
        rewrite('0.mp3', lambda data: data.clear())
        rewrite('1.mp3', lambda data: data.__delitem__(slice(4096, None)))
        rewrite('2.mp3', lambda data: data.__setitem__(slice(4096, 8192), bytes(4096)))
        rewrite('3.mp3', lambda data: data.__setitem__(slice(0, 4), b'ID3\x04'))
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout)
        self.assertIn(b'3.mp3: changed since the job\n', undo.stdout)
        self.assertEqual(files_in(snapshot(self.output)), {b'Alpha/3.mp3'})
        self.assertEqual({path: data for path, data in snapshot(self.input).items() if data is not None},
                         files)

    def test_a_copy_job_run_again_writes_over_copies_a_power_cut_left_short(self):
        # As above, but the job is run again, appending to the same log.
        files = {b'%d.mp3' % key: tagged(b'Alpha', 9000, key) for key in range(4)}
        write_files(self.input, files)
        self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)
        cut = {b'0.mp3': b'', b'1.mp3': files[b'1.mp3'][:4096],
               b'2.mp3': files[b'2.mp3'][:4096] + bytes(4096) + files[b'2.mp3'][8192:],
               b'3.mp3': b'ID3\x04' + files[b'3.mp3'][4:]}   # edited since: not the job's to mend
        for name, data in cut.items():
            with open(os.path.join(os.fsencode(self.output), b'Alpha', name), 'r+b') as file:
                file.truncate(len(data))
                file.write(data)
        again = run('--log', self.log, self.input, self.output)
        self.assertEqual(again.returncode, 1, again.stdout)
        self.assertIn(b'3.mp3: a different file has that name', again.stdout)
        self.assertNotIn(b'replaced', again.stdout)
        expected = {b'Alpha/' + name: data for name, data in files.items()}
        expected[b'Alpha/3.mp3'] = cut[b'3.mp3']
        self.assertEqual({p: d for p, d in snapshot(self.output).items() if d is not None}, expected)
        # Without the log's word, nothing is written over.
        write_files(self.output, {b'Alpha/0.mp3': b''})
        plain = run(self.input, self.output)
        self.assertIn(b'0.mp3: a different file has that name', plain.stdout)

    def test_undo_reads_a_log_a_power_cut_left_with_a_lost_stretch(self):
        # A cut can leave the log's last lines, those after its last flush,
        # as zeros with whole lines after them: the last file's outcome is
        # lost; the job's end is passed over. The copy is still found by its
        # bytes and taken back.
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 500, 1), b'b.mp3': tagged(b'Beta', 500, 2)})
        self.assertEqual(run('--jobs', '1', '--log', self.log, self.input, self.output).returncode, 0)
        with open(self.log, 'rb') as file:
            lines = file.read().split(b'\n')
        last_entry = max(i for i, line in enumerate(lines) if line.startswith(b'{"entry"'))
        lines[last_entry] = bytes(len(lines[last_entry]))
        with open(self.log, 'wb') as file:
            file.write(b'\n'.join(lines))
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        self.assertIn(LOG_ENDS_EARLY, undo.stdout)
        self.assertEqual(files_in(snapshot(self.output)), set())

    def test_undo_reads_a_log_a_line_at_a_time(self):
        # A line longer than any record is refused as one, and a zeroed
        # stretch of any length passed over, in memory that does not grow
        # with them: 64 MiB lines, read by an undo allowed 32 MiB of data.
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 500, 1)})
        self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)
        with open(self.log, 'rb') as file:
            job = file.read()

        def undo_of(before, line, after):
            with open(self.log, 'wb') as file:
                file.write(before)
                for _ in range(64):
                    file.write(line * (1 << 20))
                file.write(b'\n' + after)
            limit = lambda: resource.setrlimit(resource.RLIMIT_DATA, (32 << 20, 32 << 20))
            return run('--undo', self.log, preexec_fn=limit)
        undo = undo_of(job, b'x', b'')
        self.assertEqual(undo.returncode, 2, undo.stderr)
        self.assertIn(b'line %d: not a log record' % (job.count(b'\n') + 1), undo.stderr)
        undo = undo_of(b'', b'\0', job)
        self.assertEqual(undo.returncode, 0, undo.stdout + undo.stderr)
        self.assertEqual(files_in(snapshot(self.output)), set())

    def test_undo_removes_only_the_folders_its_job_made(self):
        # A killed job: no end line. The user's empty folder, made after the
        # job began, stays; the job's own empty folder goes.
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 10, 1)})
        self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
        records = log_records(self.log)
        self.assertIn(os.path.join(self.output, 'Alpha'), [r.get('folder_made') for r in records])
        write_log(self.log, [r for r in records if 'end' not in r])
        os.makedirs(os.path.join(self.output, 'Users own'))
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout)
        self.assertIn(LOG_ENDS_EARLY, undo.stdout)
        self.assertEqual(snapshot(self.output), {b'Users own': None})
        self.assertEqual(files_in(snapshot(self.input)), {b'a.mp3'})

    def test_a_job_stopped_with_several_workers_is_taken_back_without_empty_folders(self):
        # Each worker is held at its one open of a file, before that file's
        # folder is made; a few files are let go, then the job is stopped, so
        # most folders are never made. (The holds are let go as fast as the
        # test can, and a worker names its copies a batch at a time, after
        # one flush, so a hundred or more may pass before the first four
        # files show; the limit on open files keeps the batches to 16.)
        files = {b'd%d/t%03d held.mp3' % (index % 3, index): tagged(b'Artist %d' % index, 100, index)
                 for index in range(480)}
        write_files(self.input, files)
        fifo = os.path.join(self.root, 'hold')
        job = held([PROGRAM, '--jobs', '4', '--tags=id3v1', '--log', self.log,
                    self.input, self.output], 'held.mp3', fifo, open_files=512)
        def release_held():
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                time.sleep(0.001)
        while not os.path.isdir(self.output) or len(files_in(snapshot(self.output))) < 4:
            release_held()
        job.send_signal(signal.SIGINT)
        while job.poll() is None:   # each held copy, which then sees the stop
            release_held()
        self.assertEqual(job.returncode, -signal.SIGINT, job.communicate())
        self.assertLess(len(files_in(snapshot(self.output))), len(files) // 2)
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 0, undo.stdout)
        self.assertEqual(os.listdir(self.output), [])
        self.assertEqual({path: data for path, data in snapshot(self.input).items() if data is not None},
                         files)

    def test_undo_moves_back_only_below_the_input_as_it_is_now(self):
        # The link leads to an empty folder, or to one holding a file of the
        # moved file's name: either way the reason is the folder, not a
        # source path taken by what lies behind the link.
        for behind in ({}, {b'a.mp3': b'a file of elsewhere'}):
            with self.subTest(behind=sorted(behind)):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, {b'sub/a.mp3': tagged(b'Alpha', 10, 1)})
                elsewhere = os.path.join(self.root, 'elsewhere')
                os.makedirs(elsewhere)
                write_files(elsewhere, behind)
                self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
                os.rmdir(os.path.join(self.input, 'sub'))
                os.symlink(elsewhere, os.path.join(self.input, 'sub'))
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout)
                self.assertIn(b'/Alpha/a.mp3: could not be moved back: folder missing or replaced\n',
                              undo.stdout)
                self.assertEqual(files_in(snapshot(elsewhere)), set(behind))
                self.assertEqual(files_in(snapshot(self.output)), {b'Alpha/a.mp3'})

    def test_undo_takes_nothing_through_a_link_put_in_the_outputs_place(self):
        # The artist folder was moved into a library since the job and a
        # link left in its place: neither a copy's removal nor a move back
        # reaches into the library.
        for options in ([], ['-m']):
            with self.subTest(move=bool(options)):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, {b'sub/a.mp3': tagged(b'Alpha', 10, 1)})
                self.assertEqual(run(*options, '--log', self.log, self.input, self.output).returncode, 0)
                library = os.path.join(self.root, 'library')
                os.makedirs(library)
                os.rename(os.path.join(self.output, 'Alpha'), os.path.join(library, 'Alpha'))
                os.symlink(os.path.join(library, 'Alpha'), os.path.join(self.output, 'Alpha'))
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout)
                self.assertIn(b'/Alpha/a.mp3: changed since the job\n', undo.stdout)
                self.assertEqual(os.listdir(os.path.join(library, 'Alpha')), ['a.mp3'])
                self.assertEqual(files_in(snapshot(self.input)), set() if options else {b'sub/a.mp3'})

    def test_undo_puts_nothing_where_the_inputs_disk_was_mounted(self):
        mount_point = os.path.join(self.root, 'disk')
        os.makedirs(mount_point)
        if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=4M', 'tmpfs', mount_point],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest('cannot mount a tmpfs here')
        try:
            self.input = os.path.join(mount_point, 'music')
            write_files(self.input, {b'sub/a.mp3': tagged(b'Alpha', 10, 1)})
            self.assertEqual(run('-m', '--log', self.log, self.input, self.output).returncode, 0)
        finally:
            subprocess.run(['umount', mount_point])
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout)
        self.assertIn(b'could not be moved back: folder missing or replaced', undo.stdout)
        self.assertEqual(os.listdir(mount_point), [])
        self.assertEqual(files_in(snapshot(self.output)), {b'Alpha/a.mp3'})

    def test_a_log_that_cannot_be_written_stops_the_job(self):
        files = {b'f%03d.mp3' % index: tagged(b'A%d' % (index % 5), 10, index) for index in range(300)}
        write_files(self.input, files)

        def small_files():
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        result = run('-m', '--log', self.log, self.input, self.output, preexec_fn=small_files)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"Stopped before the end of the job: the log '" + os.fsencode(self.log)
                      + b"' could not be written: File too large.", result.stdout)
        moved = files_in(snapshot(self.output))
        self.assertTrue(0 < len(moved) < len(files))
        logged = {path_of(r, 'source') for r in log_records(self.log) if 'start' in r}
        for path in moved:
            self.assertIn(os.path.join(os.fsencode(self.input), os.path.basename(path)), logged)

        # The next job appends after a line end of its own; the undo reads both.
        with open(self.log, 'rb') as file:
            cut = not file.read().endswith(b'\n')
        other = os.path.join(self.root, 'in2')
        write_files(other, {b'z.mp3': tagged(b'Zeta', 10, 1)})
        self.assertEqual(run('--log', self.log, other, self.output).returncode, 0)
        with open(self.log, 'rb') as file:
            lines = file.read().split(b'\n')[:-1]

        def parses(line):
            try:
                return isinstance(json.loads(line), dict)
            except ValueError:
                return False
        broken = [index for index, line in enumerate(lines) if not parses(line)]
        self.assertEqual(len(broken), 1 if cut else 0, broken)
        if cut:
            self.assertIn(b'"vellorin_log"', lines[broken[0] + 1])
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        self.assertIn(LOG_ENDS_EARLY, undo.stdout)
        self.assertEqual({path: data for path, data in snapshot(self.input).items() if data is not None},
                         files)
        self.assertEqual(files_in(snapshot(self.output)), set())

    def test_a_folder_whose_log_line_cannot_be_written_is_taken_back(self):
        # The disk of the log is full just as it would name one folder the
        # job made: the job stops, and that folder, unknown to the undo, goes
        # at once, so the undo leaves the output as it was before the job.
        files = {b'd%02d/f%03d.mp3' % (index % 20, index): tagged(b'Artist%d' % (index % 10), 50, index)
                 for index in range(40)}
        # (workers, layout, the end of the folder line that does not fit, the folder)
        cases = [
            ('1', [], b'/Artist4"}', 'Artist4'),
            ('8', [], b'/Artist4"}', 'Artist4'),
            # A level below one the log names: that one stays for the undo.
            ('1', ['--layout', '{artist}/{artist}'], b'/Artist4/Artist4"}', 'Artist4/Artist4'),
        ]
        for jobs, layout, line_end, folder in cases:
            with self.subTest(jobs=jobs, layout=layout):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, files)
                os.makedirs(os.path.join(self.output, 'Artist9'))   # the user's, from before
                before_input, before_output = snapshot(self.input), snapshot(self.output)
                environment = dict(os.environ, LD_PRELOAD=HOLD_SHIM,
                                   VELLORIN_FAIL_WRITE=line_end.decode())
                result = run('-m', '--jobs', jobs, *layout, '--log', self.log, self.input, self.output,
                             env=environment)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(b"Stopped before the end of the job: the log '" + os.fsencode(self.log)
                              + b"' could not be written: No space left on device.", result.stdout)
                self.assertFalse(os.path.lexists(os.path.join(self.output, folder)))
                self.assertNotIn(os.path.join(self.output, folder),
                                 [r.get('folder_made') for r in log_records(self.log)])
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
                self.assertEqual(snapshot(self.input), before_input)
                self.assertEqual(snapshot(self.output), before_output)

    def test_a_second_undo_counts_what_is_back_as_taken_back(self):
        shm = '/dev/shm'
        across = os.path.isdir(shm) and os.stat(shm).st_dev != os.stat(self.root).st_dev
        for options, where in (([], None), (['-m'], shm if across else None)):
            with self.subTest(options=options, across=where):
                shutil.rmtree(self.output, ignore_errors=True)
                other = tempfile.mkdtemp(prefix='vellorin-log-', dir=where)
                if os.path.exists(self.log):
                    os.remove(self.log)
                try:
                    source = os.path.join(other, 'in')
                    write_files(source, {b'a.mp3': tagged(b'Alpha', 100, 1), b'b.mp3': b'untagged'})
                    before = snapshot(source)
                    self.assertEqual(run(*options, '--log', self.log, source, self.output).returncode, 0)
                    for attempt in (1, 2):
                        undo = run('--undo', self.log)
                        self.assertEqual(undo.returncode, 0, undo.stdout)
                        self.assertIn(b'Took back 2 files', undo.stdout)
                    self.assertEqual(snapshot(source), before)
                finally:
                    shutil.rmtree(other, ignore_errors=True)

    def test_undo_refuses_logs_it_cannot_trust(self):
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 10, 1)})
        self.assertEqual(run('--log', self.log, self.input, self.output).returncode, 0)
        header = log_records(self.log)[0]
        user = test_user()
        root_link = os.path.join(self.root, 'root')

        def rewrite_header(**fields):
            records = log_records(self.log)
            records[0] = dict(header, **fields)
            write_log(self.log, records)
        # (what is done to the log, words of the refusal)
        cases = [
            ('writable by others', lambda: os.chmod(self.log, 0o666), b'may be written by other users'),
            ('writable by its group', lambda: os.chmod(self.log, 0o620), b'may be written by other users'),
            ('owned by another user', lambda: os.chown(self.log, 65534, 65534),
             b'belongs to another user'),
            ('output is the root folder', lambda: rewrite_header(output='/'), b'root folder'),
            ('input is the root folder', lambda: rewrite_header(input='//'), b'root folder'),
            ('input is the root folder, dotted', lambda: rewrite_header(input='//./'), b'root folder'),
            ('output climbs to the root', lambda: rewrite_header(output='/tmp/..'), b'root folder'),
            ('output is the root, dotted', lambda: rewrite_header(output='/.'), b'root folder'),
            ('input is a link to the root', lambda: (os.path.lexists(root_link) or os.symlink('/', root_link),
                                                     rewrite_header(input=root_link)), b'root folder'),
            ('output is not a folder', lambda: rewrite_header(output=self.log), b'not a folder'),
        ]
        for name, change, words in cases:
            with self.subTest(name):
                rewrite_header()
                os.chown(self.log, 0, 0)
                os.chmod(self.log, 0o644)
                change()
                undo = run('--undo', self.log)
                self.assertEqual(undo.returncode, 2, undo.stdout + undo.stderr)
                self.assertEqual(undo.stderr.count(b'\n'), 1, undo.stderr)
                self.assertIn(words, undo.stderr)
                self.assertEqual(files_in(snapshot(self.output)), {b'Alpha/a.mp3'})
        if user:
            # Root's log, undone by another user: not theirs to take back.
            rewrite_header()
            os.chmod(self.root, 0o755)
            # The build may sit in a folder the other user cannot enter
            # (a clone in root's home): they run a copy of the program.
            program = os.path.join(self.root, 'vellorin-sort')
            shutil.copy(PROGRAM, program)
            os.chmod(program, 0o755)
            undo = subprocess.run(['runuser', '-u', user, '--', program, '--undo', self.log],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(undo.returncode, 2, undo.stderr)
            self.assertIn(b'belongs to another user', undo.stderr)

    def test_a_log_that_is_a_link_a_fifo_or_another_users_is_refused(self):
        write_files(self.input, {b'a.mp3': tagged(b'Alpha', 10, 1)})
        target = os.path.join(self.root, 'private')
        with open(target, 'wb') as file:
            file.write(b'keep\n')
        link = os.path.join(self.root, 'link.log')
        os.symlink(target, link)
        fifo = os.path.join(self.root, 'fifo.log')
        os.mkfifo(fifo)
        foreign = os.path.join(self.root, 'foreign.log')
        with open(foreign, 'wb'):
            pass
        os.chown(foreign, 65534, 65534)
        for name, log, words in (('a link', link, b'it is a link'), ('a FIFO', fifo, b'not a regular file'),
                                 ("another user's", foreign, b'belongs to another user')):
            with self.subTest(name):
                job = run('--log', log, self.input, self.output, timeout=30)
                self.assertEqual(job.returncode, 2, job.stderr)
                self.assertIn(words, job.stderr)
                self.assertFalse(os.path.exists(self.output))
        with open(target, 'rb') as file:
            self.assertEqual(file.read(), b'keep\n')
        # Nor is a FIFO read as a log to take back: refused at once.
        undo = run('--undo', fifo, timeout=30)
        self.assertEqual(undo.returncode, 2, undo.stderr)
        self.assertIn(b'is not a regular file', undo.stderr)

    def test_a_case_variant_made_by_another_job_meanwhile_is_taken(self):
        # Job one has listed the output and made "Other" for x.mp3, and is
        # held as it creates x.mp3's copy there (the open of the folder for
        # its unnamed file); job two makes "Abba" meanwhile.
        write_files(self.input, {b'x.mp3': tagged(b'Other', 10, 1), b'sub/y.mp3': tagged(b'ABBA', 10, 2)})
        other = os.path.join(self.root, 'in2')
        write_files(other, {b'z.mp3': tagged(b'Abba', 10, 3)})
        fifo = os.path.join(self.root, 'hold')
        first = held([PROGRAM, '--jobs', '1', '--tags=id3v1', self.input, self.output], 'Other/', fifo)
        wait_until(lambda: os.path.isdir(os.path.join(self.output, 'Other')), 'the folder Other')
        self.assertEqual(run('--jobs', '1', other, self.output).returncode, 0)
        release(fifo, first)   # its copy
        out, err = first.communicate()
        self.assertEqual(first.returncode, 0, out + err)
        self.assertEqual(sorted(os.listdir(self.output)), ['Abba', 'Other'])
        self.assertEqual(sorted(os.listdir(os.path.join(self.output, 'Abba'))), ['y.mp3', 'z.mp3'])

    def test_a_copy_whose_source_another_job_moved_away_meanwhile_says_so(self):
        # The copy job is held as it makes track.mp3's copy (the open of the
        # folder Band/ for its unnamed file), after its look at the name;
        # meanwhile another job moves that source to this very destination.
        song = tagged(b'Band', 3000, 2)
        # (case, the job's sources known before the move, another file under the source's name since)
        cases = [
            ('moved to the destination', False, False),
            ('moved there, the jobs sources known', True, False),
            ('moved there, another file under its name since', False, True),
        ]
        for name, sources_known, replaced in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                write_files(self.input, {b'first.mp3': tagged(b'Alpha', 10, 1), b'sub/track.mp3': song})
                # A copy that finds its name taken by another file looks up the job's sources.
                write_files(self.output, {b'Alpha/first.mp3': b'an earlier song'} if sources_known else {})
                fifo = os.path.join(self.root, 'hold')
                copy = held([PROGRAM, '--jobs', '1', self.input, self.output], 'Band/', fifo)
                source = os.path.join(self.input, 'sub', 'track.mp3')
                destination = os.path.join(self.output, 'Band', 'track.mp3')
                wait_until(lambda: held_now(copy), 'the copy to be held')
                os.rename(source, destination)   # the other job's move
                if replaced:
                    write_files(os.path.dirname(source), {b'track.mp3': b'a new file'})
                release(fifo, copy)
                out, err = copy.communicate()
                self.assertEqual(copy.returncode, 1, out + err)
                self.assertIn(b'\n  ' + os.fsencode(source) + b': source gone\n', out)
                with open(destination, 'rb') as file:
                    self.assertEqual(file.read(), song)

    def test_the_summary_is_the_same_whatever_the_number_of_workers(self):
        files, earlier = {}, {}
        for index in range(60):
            artist = b'Artist %d' % (index % 12)
            files[b'd%d/t%02d.mp3' % (index % 3, index)] = tagged(artist, 100, index)
            if index % 4 == 0:
                earlier[artist + b'/t%02d.mp3' % index] = b'a different song'
        files[b'd0/t05.jpg'] = b'not music'
        summaries = set()
        for jobs in ('1', '4', '8'):
            for printer in ([], ['--json']):
                shutil.rmtree(self.output, ignore_errors=True)
                write_files(self.output, earlier)
                write_files(self.input, files)
                result = run('--jobs', jobs, '--audio-only', *printer, self.input, self.output)
                self.assertEqual(result.returncode, 1, result.stdout)
                text = summary_text(result.stdout)
                if printer:
                    summary = json.loads(result.stdout)
                    del summary['seconds']
                    text = json.dumps(summary).encode()
                summaries.add((bool(printer), text))
        self.assertEqual(len(summaries), 2, summaries)


def main():
    global PROGRAM, HOLD_SHIM
    arguments, rest = program_arguments('--program', '--hold-shim')
    PROGRAM = arguments.program
    HOLD_SHIM = arguments.hold_shim
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
