#!/usr/bin/env python3
"""A system that refuses copy_file_range (a container's system-call filter
answers EPERM; some file systems EACCES, ETXTBSY, ENOTTY or ENOENT) before
anything is copied: every file is still copied whole, by the job's own
reads and writes, and a refusal for the whole process is met once a worker,
not once a block. The refusal comes from a preloaded shim."""

import errno
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import digest_of, digest_of_bytes, id3v1_tag, program_arguments, run_program, write_file  # noqa: E402

WORKERS = 2


class CopyRangeRefusedTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='vellorin-copy-range-')
        self.input = os.path.join(self.work, 'in')
        os.makedirs(self.input)
        self.digests = {}
        for name, size in (('big.mp3', 1024 * 1024 + 17), ('block.mp3', 300 * 1024), ('small.mp3', 5000)):
            data = bytes(range(256)) * (size // 256) + id3v1_tag('Low Tide')
            write_file(os.path.join(self.input, name), data)
            self.digests[name] = digest_of_bytes(data)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_every_file_is_copied_whole_whatever_the_refusal(self):
        for code in (errno.EPERM, errno.EACCES, errno.ETXTBSY, errno.ENOTTY, errno.ENOENT):
            with self.subTest(errno.errorcode[code]):
                output = os.path.join(self.work, 'out-%d' % code)
                count = os.path.join(self.work, 'refused-%d' % code)
                env = dict(os.environ, LD_PRELOAD=ARGS.shim, VELLORIN_COPY_RANGE_ERROR=str(code),
                           VELLORIN_REFUSED_COUNT=count)
                done = run_program(ARGS.program, '--jobs', str(WORKERS), self.input, output, env=env, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                for name, digest in self.digests.items():
                    self.assertEqual(digest_of(os.path.join(output, 'Low Tide', name)), digest, name)
                asked = os.path.getsize(count) if os.path.exists(count) else 0
                self.assertGreaterEqual(asked, 1)   # the shim was in the way
                if code in (errno.EPERM, errno.EACCES):
                    self.assertLessEqual(asked, WORKERS)


def main():
    global ARGS
    ARGS, rest = program_arguments('--program', '--shim')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
