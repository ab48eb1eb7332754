#!/usr/bin/env python3
"""vellorin-sort against what another user, or a hand-edited log, can put in
its way: logs that name files outside the job's folders or files that were
there before the job, locks held by others, and files named like the job's
own hidden copies.

Run against the built program:  hostile_test.py --program PATH [unittest options]
"""

import fcntl
import json
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
from collection_files import (id3v1_tag, log_records, program_arguments, run_program,  # noqa: E402
                              write_file, write_log)

PROGRAM = None


def run(*arguments, **options):
    return run_program(PROGRAM, *arguments, **options)


def read(path):
    with open(path, 'rb') as file:
        return file.read()


class Fixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='vellorin-hostile-')
        self.input = os.path.join(self.root, 'in')
        self.output = os.path.join(self.root, 'out')
        self.log = os.path.join(self.root, 'job.log')

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def copy_job(self, files):
        """A copy job of `files` ({name below the input: bytes}), logged: its records."""
        for name, data in files.items():
            write_file(os.path.join(self.input, name), data)
        job = run('--log', self.log, self.input, self.output)
        self.assertEqual(job.returncode, 0, job.stdout + job.stderr)
        return log_records(self.log)


class HandEditedLogTest(Fixture):
    """A log is the user's own file, and a hand-edited one may say anything:
    the undo still removes nothing outside the job's output, and nothing
    that was there before the job."""

    def test_a_path_that_climbs_out_of_the_output_is_left_alone(self):
        song = b'\x01' * 500 + id3v1_tag('Alpha')
        records = self.copy_job({'a.mp3': song})
        # A file outside the output with the copy's bytes and stamp, which a
        # log may name by a path that climbs out through '..'.
        victim = os.path.join(self.root, 'victim', 'a.mp3')
        os.makedirs(os.path.dirname(victim))
        shutil.copy2(os.path.join(self.output, 'Alpha', 'a.mp3'), victim)
        status = os.stat(victim)
        for record in records:
            if 'entry' in record:
                record['destination'] = os.path.join(self.output, '..', 'victim', 'a.mp3')
                record.update(inode=status.st_ino, size=status.st_size,
                              mtime_ns=status.st_mtime_ns, device=status.st_dev)
        write_log(self.log, records)
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        self.assertIn(b"outside the job's folders", undo.stdout)
        self.assertEqual(read(victim), song)

    def test_a_killed_copy_leaves_an_identical_file_from_before_the_job(self):
        song = b'\x02' * 700 + id3v1_tag('Alpha')
        records = self.copy_job({'a.mp3': song})
        # The log of a job killed with the file in hand: its entry never
        # written. The file under the name is dated before the job: it was
        # the user's, with the same bytes, and the job had not got to it.
        kept = [record for record in records if 'entry' not in record and 'end' not in record]
        write_log(self.log, kept)
        placed = os.path.join(self.output, 'Alpha', 'a.mp3')
        before = time.time() - 3600
        os.utime(placed, (before, before))
        undo = run('--undo', self.log)
        self.assertEqual(undo.returncode, 1, undo.stdout + undo.stderr)
        self.assertEqual(read(placed), song)
        # Dated after the job began it is the job's own copy, and it goes.
        os.utime(placed, None)
        undo = run('--undo', self.log)
        self.assertFalse(os.path.exists(placed), undo.stdout + undo.stderr)


class SweepTest(Fixture):
    """A job clears from each folder it files into only what killed jobs
    left and marked as theirs; a file of the user's named like one stays
    and the summary names it."""

    def test_a_file_named_like_a_hidden_copy_is_named_not_swept(self):
        mine = os.path.join(self.output, 'Alpha', '.vellorin-0000000a000000000009.part')
        write_file(mine, b'my own bytes')
        os.chmod(mine, 0o600)
        write_file(os.path.join(self.input, 'a.mp3'), b'\x04' * 300 + id3v1_tag('Alpha'))
        placed = os.path.join(self.output, 'Alpha', 'a.mp3')
        for arguments in ([], ['--json']):
            with self.subTest(arguments=arguments):
                if os.path.exists(placed):
                    os.remove(placed)
                job = run(*arguments, self.input, self.output)
                self.assertEqual(job.returncode, 0, job.stdout + job.stderr)
                self.assertEqual(read(mine), b'my own bytes')
                if arguments:
                    summary = json.loads(job.stdout)
                    self.assertEqual(summary['counts']['not_swept'], 1)
                    self.assertEqual(summary['not_swept'][0]['path'], mine)
                else:
                    self.assertIn(b'not swept from the output:', job.stdout)
                    self.assertIn(os.fsencode(mine), job.stdout)


def stranger():
    """A user other than this one that the test may become, or None."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam('nobody').pw_uid
    except KeyError:
        return None


def lock_file(runtime, kind, folder):
    """The lock file of `kind` the program takes for `folder`, kept below `runtime`."""
    status = os.stat(folder)
    return os.path.join(runtime, 'vellorin', '%s-%x-%x' % (kind, status.st_dev, status.st_ino))


def line_within(stream, text, seconds):
    """Reads `stream` until a line holds `text`; the lines read, or None at
    its end or after `seconds` (the program is then plainly stuck)."""
    lines = b''
    deadline = time.monotonic() + seconds
    while text not in lines:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return None
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            return None
        lines += chunk
    return lines


class LockTest(Fixture):
    """Jobs on one output take turns by locks only the user's own jobs can
    hold: another user cannot hold them up, and a job that waits says so
    and stops when asked."""

    def setUp(self):
        super().setUp()
        self.runtime = os.path.join(self.root, 'run')
        os.mkdir(self.runtime, 0o700)
        self.environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        write_file(os.path.join(self.input, 'a.mp3'), b'\x03' * 300 + id3v1_tag('Alpha'))
        os.mkdir(self.output)

    def test_another_user_cannot_hold_a_job(self):
        uid = stranger()
        if uid is None:
            self.skipTest('needs root and a user "nobody" to become')
        os.chmod(self.root, 0o755)
        os.chmod(self.output, 0o755)
        # Any user who may read a folder may flock it.
        holder = subprocess.Popen(['flock', '--exclusive', self.output, 'sh', '-c', 'echo held; sleep 120'],
                                  stdout=subprocess.PIPE, preexec_fn=lambda: os.setuid(uid),
                                  start_new_session=True)
        try:
            self.assertEqual(holder.stdout.readline(), b'held\n')
            job = run(self.input, self.output, env=self.environment, timeout=60)
            self.assertEqual(job.returncode, 0, job.stdout + job.stderr)
            self.assertTrue(os.path.exists(os.path.join(self.output, 'Alpha', 'a.mp3')))
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()
            holder.stdout.close()

    def test_a_job_that_waits_says_so_and_a_stop_ends_it(self):
        # Another job of the user's holds the output alone, as an undo does
        # while it removes folders; or holds the step that settles a new
        # folder's spelling.
        for kind in ('jobs', 'folders'):
            with self.subTest(kind=kind):
                path = lock_file(self.runtime, kind, self.output)
                os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
                held = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
                fcntl.flock(held, fcntl.LOCK_EX)
                job = subprocess.Popen([PROGRAM, self.input, self.output], env=self.environment,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                said = line_within(job.stderr, b'waiting for another job on ' + os.fsencode(self.output), 30)
                job.send_signal(signal.SIGINT)
                try:
                    job.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    job.kill()   # it did not stop: fails below
                    job.communicate()
                os.close(held)
                self.assertIsNotNone(said, 'the job did not say it waits')
                self.assertEqual(job.returncode, -signal.SIGINT)
                self.assertEqual(os.listdir(self.output), [])
                # Once let go, the job files as ever, and leaves no lock file behind.
                again = run(self.input, self.output, env=self.environment, timeout=60)
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertTrue(os.path.exists(os.path.join(self.output, 'Alpha', 'a.mp3')))
                self.assertFalse(os.path.exists(path))
                shutil.rmtree(os.path.join(self.output, 'Alpha'))

    def test_an_undo_removes_folders_only_once_no_job_runs_on_the_output(self):
        job = run('--log', self.log, self.input, self.output, env=self.environment)
        self.assertEqual(job.returncode, 0, job.stdout + job.stderr)
        # A job of the user's runs on the output, and may be about to file
        # into the folder the undo would remove, empty as it then is.
        path = lock_file(self.runtime, 'jobs', self.output)
        held = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(held, fcntl.LOCK_SH)
        undo = subprocess.Popen([PROGRAM, '--undo', self.log], env=self.environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = line_within(undo.stderr, b'waiting for another job on ', 30)
        folder_kept = os.path.isdir(os.path.join(self.output, 'Alpha'))
        os.close(held)
        try:
            out, _ = undo.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            undo.kill()
            out, _ = undo.communicate()
        self.assertIsNotNone(said, 'the undo did not wait for the job')
        self.assertTrue(folder_kept)
        self.assertEqual(undo.returncode, 0, out)
        self.assertEqual(os.listdir(self.output), [])


if __name__ == '__main__':
    arguments, rest = program_arguments('--program')
    PROGRAM = arguments.program
    unittest.main(argv=[sys.argv[0]] + rest)
