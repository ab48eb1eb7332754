#!/usr/bin/env python3
"""A stop that comes while vellorin-sort reads the tags of a large file.

The file is a large MP3 of junk with an ID3v2 tag deep inside, which TagLib
looks for byte by byte. The job is held as it opens that file (the preloaded
shim, hold_open.c), let go and sent SIGINT at once, so the stop comes as the
tags are read: the read gives up, and the file in hand stays where it is
and is reported as stopped (in a dry run too: it would not go into the
folder its cut read named), the file after it is not reached, nothing is
written, and the program ends by the signal.
"""

import os
import signal
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import id3v1_tag, paths_below, program_arguments, write_file  # noqa: E402
from held_job import HeldJob  # noqa: E402

PROGRAM = None
SHIM = None


def id3v23_tag(artist):
    data = b'\0' + artist.encode()
    frame = b'TPE1' + len(data).to_bytes(4, 'big') + b'\0\0' + data
    size = len(frame)
    syncsafe = bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return b'ID3\x03\x00\x00' + syncsafe + frame


def files_below(folder):
    return set(paths_below(folder))


class StopDuringTagRead(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='vellorin-tag-stop-')
        self.input = os.path.join(self.root, 'in')
        os.makedirs(self.input)
        # Tens of megabytes: seconds of TagLib's search without the stop.
        self.deep = (b'\x01' * (30 << 20) + id3v23_tag('Deep') + b'\x01' * 1000
                     + id3v1_tag('Tail', title='Title'))
        write_file(os.path.join(self.input, 'deep.mp3'), self.deep)
        write_file(os.path.join(self.input, 'z', 'later.mp3'), b'\x02' * 1000 + id3v1_tag('Later', title='Title'))

    def tearDown(self):
        for root, folders, names in os.walk(self.root, topdown=False):
            for name in names:
                os.remove(os.path.join(root, name))
            for name in folders:
                os.rmdir(os.path.join(root, name))
        os.rmdir(self.root)

    def test_the_file_in_hand_stays_and_the_job_ends_by_the_signal(self):
        for index, options in enumerate(([], ['--move'], ['--dry-run'])):
            with self.subTest(options=options):
                output = os.path.join(self.root, 'out%d' % index)
                job = HeldJob([PROGRAM, '--jobs', '1'] + options + [self.input, output], SHIM,
                              os.path.join(self.root, 'hold%d' % index), 'deep.mp3')
                self.assertTrue(job.wait_held())
                job.release()
                job.process.send_signal(signal.SIGINT)
                code, out, err = job.finish()
                self.assertEqual(code, -signal.SIGINT, out + err)
                self.assertIn('deep.mp3: stopped\n', out)
                self.assertNotIn('Deep', out)
                self.assertNotIn('later.mp3', out)
                self.assertEqual(files_below(self.input), {'deep.mp3', os.path.join('z', 'later.mp3')})
                self.assertFalse(os.path.exists(output) and files_below(output), files_below(output))
                with open(os.path.join(self.input, 'deep.mp3'), 'rb') as file:
                    self.assertEqual(file.read(), self.deep)


def main():
    global PROGRAM, SHIM
    arguments, rest = program_arguments('--program', '--shim')
    PROGRAM = arguments.program
    SHIM = arguments.shim
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
