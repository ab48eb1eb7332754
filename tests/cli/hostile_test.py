#!/usr/bin/env python3
"""vellorin-sort against what another user, or a hand-edited log, can put in
its way: logs that name files outside the job's folders or files that were
there before the job, locks held by others, and files named like the job's
own hidden copies.

Run against the built program:  hostile_test.py --program PATH [unittest options]
"""

import os
import shutil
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


if __name__ == '__main__':
    arguments, rest = program_arguments('--program')
    PROGRAM = arguments.program
    unittest.main(argv=[sys.argv[0]] + rest)
