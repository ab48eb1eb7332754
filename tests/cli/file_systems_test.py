#!/usr/bin/env python3
"""The file systems users file onto: the kernel's ext4, XFS, btrfs and
tmpfs, and FAT, exFAT and NTFS through their FUSE drivers (fusefat,
exfat-fuse, ntfs-3g), each on a loop image where it has one.

On each, one collection is copied, copied again, and taken back with
--undo after the file system is unmounted and mounted again from another
loop device (so it has another device number, as a stick plugged in again
does; btrfs and every FUSE driver also number their files anew); then it is
moved there from the host's disk, mounted again and taken back. Checked:
- every file in the output is a whole copy of a source, and the counts the
  job gives are those of the files on the disk;
- a name Windows cannot hold (what?.mp3) stays where it is on FAT, exFAT
  and NTFS, said to be so, and is filed everywhere else;
- the second copy rewrites nothing;
- each undo takes back the whole job: no file of it is left in the output
  and the input is exactly as it was, but for a file edited since, which
  stays where the program cannot prove it the job's (a copy with bytes of
  its own; a moved file with other last bytes where identity numbers
  prove nothing).

Needs root and loop devices; a file system whose tools are missing is left
out with a line that says so, and with none at all the test is skipped
(exit 77).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import (files_below, id3v1_tag, program_arguments, run_program,  # noqa: E402
                              run_tool, write_file)

SKIP = 77
WINDOWS_NAME = 'what?.mp3'


def have(*tools):
    return all(shutil.which(tool) for tool in tools)


def run(command, check=True):
    return run_tool(command, check=check)


class Kind:
    """How one file system is made and mounted."""

    def __init__(self, name, size_mib, make, mount, tools, windows=False):
        self.name, self.size_mib, self.make, self.mount = name, size_mib, make, mount
        self.tools, self.windows = tools, windows


def kernel_mount(device, point):
    run(['mount', device, point])


KINDS = [
    Kind('ext4', 48, ['mkfs.ext4', '-q', '-F'], kernel_mount, ['mkfs.ext4']),
    Kind('xfs', 300, ['mkfs.xfs', '-q', '-f'], kernel_mount, ['mkfs.xfs']),
    Kind('btrfs', 128, ['mkfs.btrfs', '-q', '-f'], kernel_mount, ['mkfs.btrfs']),
    Kind('fat', 64, ['mkfs.vfat'], lambda device, point: run(['fusefat', '-o', 'rw+', device, point]),
         ['mkfs.vfat', 'fusefat'], windows=True),
    Kind('exfat', 64, ['mkfs.exfat'], lambda device, point: run(['mount.exfat-fuse', device, point]),
         ['mkfs.exfat', 'mount.exfat-fuse'], windows=True),
    Kind('ntfs', 64, ['mkntfs', '-F', '-Q', '-q'], lambda device, point: run(['ntfs-3g', device, point]),
         ['mkntfs', 'ntfs-3g'], windows=True),
]


def make_collection(folder):
    """Ten files of their own bytes, a few big enough to be copied in
    blocks, one untagged, one with a name Windows refuses."""
    names = ['one.mp3', 'two.mp3', 'cd1/three.mp3', 'cd1/four.mp3', 'cd2/five.mp3', 'cd2/six.mp3',
             'seven.mp3', 'untagged.mp3', 'cd2/eight.mp3', WINDOWS_NAME]
    for index, name in enumerate(names):
        size = 300 * 1024 if index % 4 == 0 else 3000 + index
        artist = '' if name == 'untagged.mp3' else ['Low Tide', 'North Wind'][index % 2]
        write_file(os.path.join(folder, name), bytes([index]) * size + (id3v1_tag(artist) if artist else b''))


class Image:
    """A file system on a loop image, mounted at `point`."""

    def __init__(self, kind, work):
        self.kind = kind
        self.path = os.path.join(work, kind.name + '.img')
        self.point = os.path.join(work, kind.name)
        os.makedirs(self.point)
        with open(self.path, 'wb') as image:
            image.truncate(kind.size_mib * 1024 * 1024)
        run(kind.make + [self.path])
        self.device = None
        self.attach_and_mount()

    def attach_and_mount(self):
        # A new loop device while the old one is still attached: another
        # device number, as after a replug.
        new = run(['losetup', '--find', '--show', self.path]).stdout.strip()
        if self.device:
            run(['losetup', '-d', self.device], check=False)
        self.device = new
        self.kind.mount(self.device, self.point)

    def unmount(self):
        for _ in range(50):
            if run(['umount', self.point], check=False).returncode == 0:
                return
            time.sleep(0.1)   # a FUSE driver still busy
        raise AssertionError('cannot unmount ' + self.point)

    def remount(self):
        self.unmount()
        self.attach_and_mount()

    def close(self):
        if os.path.ismount(self.point):
            run(['umount', '-l', self.point], check=False)
        if self.device:
            run(['losetup', '-d', self.device], check=False)


class FileSystemsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='vellorin-fs-')
        self.input = os.path.join(self.work, 'input')
        make_collection(self.input)
        self.before = files_below(self.input)
        self.images = []

    def tearDown(self):
        for image in self.images:
            image.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def sort(self, *args):
        return run([ARGS.program] + list(args), check=False)

    def check_filed(self, result, output, kind, sources):
        """The output holds whole copies of sources only, as many as the job
        says it filed; the name Windows refuses only where Windows reads."""
        detail = kind.name + ':\n' + result.stdout + result.stderr
        filed = files_below(output)
        for name, digest in filed.items():
            self.assertIn(digest, sources, detail)
        counted = re.search(r'^(Copied|Moved) (\d+) files', result.stdout, re.M)
        self.assertIsNotNone(counted, detail)
        self.assertEqual(int(counted.group(2)), len(filed), detail)
        names = {os.path.basename(name) for name in filed}
        if kind.windows:
            self.assertEqual(result.returncode, 1, detail)
            self.assertIn("the output's file system cannot hold this name", result.stdout, detail)
            self.assertNotIn(WINDOWS_NAME, names, detail)
            self.assertEqual(len(filed), len(self.before) - 1, detail)
        else:
            self.assertEqual(result.returncode, 0, detail)
            self.assertEqual(len(filed), len(self.before), detail)
        return filed

    def try_kind(self, kind, image):
        sources = set(self.before.values())
        # A copy, the same copy again, and its undo after a remount.
        copy_log = os.path.join(self.work, kind.name + '-copy.log')
        output = os.path.join(image.point, 'copied')
        first = self.sort('--log', copy_log, self.input, output)
        filed = self.check_filed(first, output, kind, sources)
        again = self.sort(self.input, output)
        self.assertEqual(files_below(output), filed, kind.name + ':\n' + again.stdout)
        self.assertRegex(again.stdout, r'already there \(not rewritten\): +%d\n' % len(filed))
        # A copy rewritten in place that keeps its size and time holds the
        # only such bytes: the undo leaves it.
        edited = os.path.join(output, 'Low Tide', 'seven.mp3')
        status = os.stat(edited)
        with open(edited, 'r+b') as file:
            file.write(b'edited')
        os.utime(edited, ns=(status.st_atime_ns, status.st_mtime_ns))
        if kind.name != 'tmpfs':
            image.remount()
        undo = self.sort('--undo', copy_log)
        self.assertEqual(undo.returncode, 1, kind.name + ':\n' + undo.stdout)
        self.assertIn('seven.mp3: changed since the job', undo.stdout, kind.name)
        self.assertEqual(list(files_below(output)), [os.path.join('Low Tide', 'seven.mp3')], kind.name)
        os.remove(edited)
        self.assertEqual(files_below(self.input), self.before)

        # A move from the host's disk, and its undo after a remount.
        moving = os.path.join(self.work, kind.name + '-input')
        shutil.copytree(self.input, moving)
        move_log = os.path.join(self.work, kind.name + '-move.log')
        output = os.path.join(image.point, 'moved')
        moved = self.sort('--move', '--log', move_log, moving, output)
        self.check_filed(moved, output, kind, sources)
        # A moved file rewritten at its end, its size and time kept: where
        # inode numbers prove nothing (FUSE, FAT, btrfs mounted again) the
        # fingerprint of its last bytes tells it from the job's; elsewhere it
        # is the job's file still, and goes back.
        edited = os.path.join(output, 'Low Tide', 'seven.mp3')
        status = os.stat(edited)
        with open(edited, 'r+b') as file:
            file.seek(-4, os.SEEK_END)
            file.write(b'edit')
        os.utime(edited, ns=(status.st_atime_ns, status.st_mtime_ns))
        device = os.stat(output).st_dev
        if kind.name != 'tmpfs':
            image.remount()
        remounted = os.stat(output).st_dev != device
        undo = self.sort('--undo', move_log)
        detail = kind.name + ':\n' + undo.stdout + undo.stderr
        back = files_below(moving)
        if kind.windows or (kind.name == 'btrfs' and remounted):
            self.assertEqual(undo.returncode, 1, detail)
            self.assertIn('seven.mp3: changed since the job', undo.stdout, detail)
            self.assertEqual(list(files_below(output)), [os.path.join('Low Tide', 'seven.mp3')], detail)
            os.remove(edited)
        else:
            self.assertEqual(undo.returncode, 0, detail)
            self.assertEqual(files_below(output), {}, detail)
            back.pop('seven.mp3')
        self.assertEqual(back, {name: digest for name, digest in self.before.items() if name != 'seven.mp3'},
                         kind.name)

    def test_a_copy_named_long_after_its_last_write_is_taken_back(self):
        # FAT through FUSE gives a renamed file the time of the rename: the
        # log must hold the time the named file has, or the undo finds every
        # copy a slow disk named "changed since the job".
        kind = next(kind for kind in KINDS if kind.name == 'fat')
        if not have(*kind.tools):
            self.skipTest('no ' + ', '.join(kind.tools))
        image = Image(kind, self.work)
        self.images.append(image)
        slow = dict(os.environ, LD_PRELOAD=ARGS.shim, VELLORIN_RENAME_DELAY_MS='2100')
        for options in ([], ['--move']):
            with self.subTest(options=options):
                source = os.path.join(self.work, 'slow-input')
                output = os.path.join(image.point, 'slow')
                shutil.rmtree(source, ignore_errors=True)
                os.makedirs(source)
                song = bytes(range(256)) * 12 + id3v1_tag('Low Tide')
                write_file(os.path.join(source, 'song.mp3'), song)
                log = os.path.join(self.work, 'slow.log')
                job = run_program(ARGS.program, '--log', log, *options, source, output, text=True, env=slow)
                self.assertEqual(job.returncode, 0, job.stdout)
                image.remount()
                undo = self.sort('--undo', log)
                self.assertEqual(undo.returncode, 0, undo.stdout)
                self.assertEqual(files_below(output), {}, undo.stdout)
                self.assertEqual(list(files_below(source)), ['song.mp3'], undo.stdout)
                os.remove(log)

    def test_every_file_system_files_and_takes_back_the_whole_job(self):
        tried = 0
        for kind in KINDS:
            if not have(*kind.tools):
                print('left out: %s (no %s)' % (kind.name, ', '.join(kind.tools)), flush=True)
                continue
            with self.subTest(kind.name):
                image = Image(kind, self.work)
                self.images.append(image)
                self.try_kind(kind, image)
                tried += 1
        point = os.path.join(self.work, 'tmpfs')
        os.makedirs(point)
        run(['mount', '-t', 'tmpfs', 'tmpfs', point])
        try:
            with self.subTest('tmpfs'):
                self.try_kind(Kind('tmpfs', 0, None, None, []), types.SimpleNamespace(point=point))
        finally:
            run(['umount', '-l', point], check=False)
        print('file systems tried: %d and tmpfs' % tried, flush=True)


def main():
    global ARGS
    ARGS, rest = program_arguments('--program', '--shim')
    if os.geteuid() != 0 or not have('losetup', 'mount') or not os.path.exists('/dev/loop-control'):
        print('skipped: needs root and loop devices')
        return SKIP
    try:
        subprocess.run(['losetup', '--find'], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        print('skipped: no free loop device')
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
