#!/usr/bin/env python3
"""Power cuts: what a disk holds when the power fails during or right after a job.

Jobs run onto ext4, XFS and btrfs images (each where its mkfs is
installed) on loop devices, mounted so that the kernel writes nothing back
on its own during a trial. A cut is a copy of the image files taken while nothing forces the
kernel's caches to disk: exactly what the disks hold if the power goes
then, since only what the job itself flushed has reached them. Cuts fall
right after the job's end and mid-job, with the job held by the preloaded
shim as it opens a chosen file (and killed after the copy).

Three jobs, each with --log on the output's image: a copy from the host's
disk, a move within one image, and a move from one image to another. For a
move across, the source's image is flushed before the cut: its removals may
reach the disk at any moment, and the worst case for the job is that they
all have while the destination's names have not.

After each cut the copied images are put back on the same loop devices
(so the file systems keep their device numbers) and mounted, and:
- no name in the output holds anything but a whole copy of a source;
- for a move every file is whole at its source or at its destination;
- --undo of the log on the image restores the input exactly and leaves no
  file of the job in the output;
- for a copy, the job run again on the image files every file.

Needs root, loop devices and mkfs.ext4: without them it says why and is
skipped (exit 77).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collection_files  # noqa: E402
from collection_files import digest_of_bytes, id3v1_tag, run_tool, write_file  # noqa: E402
from held_job import HeldJob  # noqa: E402

SKIP = 77
# Each file system tried: its image size in MiB (the least its mkfs takes,
# with room), how it is made, and mount options that keep the kernel from
# writing back on its own while a trial runs (XFS has none: its log is
# forced every 30 seconds).
FILE_SYSTEMS = {
    'ext4': (48, ['mkfs.ext4', '-q', '-F'], 'commit=600'),
    'xfs': (300, ['mkfs.xfs', '-q', '-f'], 'nouuid'),
    'btrfs': (128, ['mkfs.btrfs', '-q', '-f'], 'commit=300'),
}
ARTISTS = ['North Wind', 'Low Tide', '', 'Second Floor']


def make_collection(folder, rng):
    """40 files, each of its own bytes: small ones, some of a few hundred KiB
    (copied in blocks) and two of over a MiB. {relative path: digest}."""
    files = {}
    for index in range(40):
        size = 300 * 1024 if index % 5 == 0 else 4096 + index
        if index in (7, 23):
            size = 1200 * 1024
        artist = ARTISTS[index % len(ARTISTS)]
        data = rng.randbytes(size) + (id3v1_tag(artist) if artist else b'')
        relative = os.path.join('cd%d' % (index % 3), 'track%02d.mp3' % index)
        write_file(os.path.join(folder, relative), data)
        files[relative] = digest_of_bytes(data)
    return files


def can_run():
    """Why the test cannot run here, or None."""
    if os.geteuid() != 0:
        return 'not root'
    if not shutil.which('mkfs.ext4') or not shutil.which('losetup'):
        return 'no mkfs.ext4 or losetup'
    if run_tool(['losetup', '-f']).returncode != 0:
        return 'no free loop device'
    # A container may let a loop device be set up and still refuse mounts.
    probe = tempfile.mkdtemp(prefix='vellorin-power-probe-', dir='/var/tmp')
    try:
        image = os.path.join(probe, 'probe.img')
        with open(image, 'wb') as file:
            file.truncate(8 << 20)
        if run_tool(['mkfs.ext4', '-q', '-F', image]).returncode != 0:
            return 'mkfs.ext4 failed'
        os.makedirs(os.path.join(probe, 'mount'))
        mounted = run_tool(['mount', '-o', 'loop', image, os.path.join(probe, 'mount')])
        if mounted.returncode != 0:
            return 'a loop image cannot be mounted here: ' + mounted.stderr.strip()
        run_tool(['umount', '-d', os.path.join(probe, 'mount')])
    finally:
        shutil.rmtree(probe, ignore_errors=True)
    return None


def files_below(folder):
    """{relative path: digest} of the regular files below `folder`."""
    return collection_files.files_below(folder, regular_only=True)


def sparse_copy(source, target):
    subprocess.run(['cp', '--sparse=always', source, target], check=True)


class Disk:
    """An image of a file system on a loop device, mounted at `mount`."""

    def __init__(self, work, name, template, options):
        self.image = os.path.join(work, name + '.img')
        self.mount = os.path.join(work, name)
        self.options = options
        os.makedirs(self.mount)
        sparse_copy(template, self.image)
        self.device = run_tool(['losetup', '-f', '--show', self.image]).stdout.strip()
        self.attach()

    def attach(self):
        subprocess.run(['mount', '-o', self.options, self.device, self.mount], check=True)

    def cut(self, into):
        """The image as the disk holds it now, read past the page cache of
        the mounted file system."""
        sparse_copy(self.image, into)

    def put_back(self, image):
        """Unmounts, writes `image` onto the loop device where the two
        differ, and mounts it again: the device stays attached (another
        test's loop device could take its number in between)."""
        subprocess.run(['umount', self.mount], check=True)
        chunk = 1 << 20
        with open(image, 'rb') as cut, open(self.device, 'r+b') as device:
            offset = 0
            while True:
                wanted = cut.read(chunk)
                if not wanted:
                    break
                device.seek(offset)
                if device.read(len(wanted)) != wanted:
                    device.seek(offset)
                    device.write(wanted)
                offset += len(wanted)
            device.flush()
            os.fsync(device.fileno())
        os.remove(image)
        self.attach()

    def close(self):
        run_tool(['umount', self.mount])
        run_tool(['losetup', '-d', self.device])


class PowerCuts:
    def __init__(self, program, shim, work, file_system):
        self.program = program
        self.shim = shim
        self.work = work
        self.file_system = file_system
        self.faults = []
        self.cuts = 0
        size, mkfs, self.options = FILE_SYSTEMS[file_system]
        # One template for the output's disk, one for the input's: two
        # file systems mounted at once must not share an identity.
        self.templates = []
        for name in ('out', 'in'):
            template = os.path.join(work, '%s-%s.img' % (file_system, name))
            with open(template, 'wb') as image:
                image.truncate(size << 20)
            subprocess.run(mkfs + [template], check=True, stdout=subprocess.DEVNULL)
            self.templates.append(template)

    def fault(self, where, text):
        self.faults.append('%s: %s' % (where, text))

    def trial(self, kind, hold):
        """One job of `kind` ('copy', 'move', 'move-across'), cut after its
        end (hold None) or as it opens the source `hold`."""
        where = '%s: %s cut %s' % (self.file_system, kind, hold or 'after the end')
        trial = tempfile.mkdtemp(dir=self.work)
        disks = [Disk(trial, 'out', self.templates[0], self.options)]
        if kind == 'move-across':
            disks.append(Disk(trial, 'in', self.templates[1], self.options))
        out_disk = disks[0]
        try:
            if kind == 'copy':
                source = os.path.join(trial, 'input')
            elif kind == 'move':
                source = os.path.join(out_disk.mount, 'input')
            else:
                source = os.path.join(disks[1].mount, 'input')
            os.makedirs(source)
            files = make_collection(source, random.Random(kind + str(hold)))
            output = os.path.join(out_disk.mount, 'output')
            log = os.path.join(out_disk.mount, 'job.log')
            command = [self.program, '--log', log, source, output]
            if kind != 'copy':
                command.insert(1, '--move')
            subprocess.run(['sync'], check=True)   # the collection itself is on disk
            job = None
            if hold:
                job = HeldJob(command, self.shim, os.path.join(trial, 'hold'), hold)
                if not job.wait_held():
                    self.fault(where, 'the job never reached its hold')
                    return
            else:
                ended = run_tool(command)
                if ended.returncode != 0:
                    self.fault(where, 'the job failed: ' + ended.stdout + ended.stderr)
                    return
            for disk in disks[1:]:
                run_tool(['sync', '-f', disk.mount])   # its removals reached the disk
            cut_images = []
            for index, disk in enumerate(disks):
                cut_image = os.path.join(trial, 'cut%d.img' % index)
                disk.cut(cut_image)
                cut_images.append(cut_image)
            if job:
                job.process.kill()
                job.process.communicate()
            for disk, image in zip(disks, cut_images):
                disk.put_back(image)
            self.cuts += 1
            self.check(where, kind, files, source, output, log, command)
        finally:
            for disk in disks:
                disk.close()
            shutil.rmtree(trial, ignore_errors=True)

    def check(self, where, kind, files, source, output, log, command):
        digests = set(files.values())
        filed = files_below(output) if os.path.isdir(output) else {}
        for name, digest in filed.items():
            if os.path.basename(name).startswith('.vellorin-'):
                continue   # a hidden copy, which a later job sweeps
            if digest not in digests:
                self.fault(where, 'output file %s is not a whole source' % name)
        left = files_below(source)
        if kind == 'copy' and left != files:
            self.fault(where, 'the input changed')
        if kind != 'copy':
            for name, digest in files.items():
                if left.get(name) != digest and digest not in filed.values():
                    self.fault(where, '%s is whole nowhere' % name)
        if kind == 'copy':
            again = run_tool(command)
            after = files_below(output)
            if again.returncode != 0 or set(after.values()) != digests:
                self.fault(where, 'a re-run did not complete the copy: '
                           + again.stdout + again.stderr)
        if not os.path.exists(log):
            if kind != 'copy' or filed:
                self.fault(where, 'no log on the disk')
            return
        undone = run_tool([self.program, '--undo', log])
        if undone.returncode not in (0, 1):
            self.fault(where, 'the undo failed: ' + undone.stdout + undone.stderr)
        if files_below(source) != files:
            self.fault(where, 'the undo did not restore the input: ' + undone.stdout)
        remaining = [name for name in (files_below(output) if os.path.isdir(output) else {})
                     if not os.path.basename(name).startswith('.vellorin-')]
        if remaining:
            self.fault(where, 'the undo left %d files of the job: %s' % (len(remaining), undone.stdout))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--shim', required=True)
    parser.add_argument('--holds', type=int, default=16, help='mid-job cuts of each job')
    parser.add_argument('--file-systems', default='ext4,xfs,btrfs',
                        help='those tried, each where its mkfs is installed')
    args = parser.parse_args()
    why = can_run()
    if why:
        print('power-cut test skipped: %s' % why)
        return SKIP
    work = tempfile.mkdtemp(prefix='vellorin-power-', dir='/var/tmp')
    faults = cuts_made = 0
    try:
        for file_system in args.file_systems.split(','):
            if not shutil.which(FILE_SYSTEMS[file_system][1][0]):
                print('%s: skipped, no %s' % (file_system, FILE_SYSTEMS[file_system][1][0]))
                continue
            cuts = PowerCuts(os.path.abspath(args.program), os.path.abspath(args.shim), work,
                             file_system)
            rng = random.Random(2027)
            for kind in ('copy', 'move', 'move-across'):
                cuts.trial(kind, None)
                for index in sorted(rng.sample(range(40), args.holds)):
                    cuts.trial(kind, 'track%02d.mp3' % index)
            for fault in cuts.faults:
                print('FAULT ' + fault)
            print('%s: power cuts: %d, faults: %d' % (file_system, cuts.cuts, len(cuts.faults)))
            faults += len(cuts.faults)
            cuts_made += cuts.cuts
        print('power cuts: %d, faults: %d' % (cuts_made, faults))
        return 1 if faults else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
