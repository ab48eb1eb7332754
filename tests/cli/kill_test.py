#!/usr/bin/env python3
"""Crash safety of vellorin-sort: SIGKILL at random moments of copy and move jobs.

For every key, a fixture of a few hundred files (small and MB-sized, with
and without an ID3v1 tag) is sorted by a copy job and, on a fresh fixture, by
a move job. Each job is started again and again and killed with SIGKILL at a
random moment, half of the times together with a second job on the same
folders, both killed. The first kill of each job falls at a known point
whatever the machine's speed: the job is held, with the preloaded shim, as it
opens a file chosen at random. After every kill the trees are checked:

- copy: every source is still in the input, byte-identical;
- move: every file is exactly once in the input or the output, byte-identical;
- both: every file in the output under a real name is a whole, byte-identical
  file where the job puts it; anything else is a hidden copy of a job that
  could not make its copy unnamed, named .vellorin-<20 hex digits>.part.

Finally the same job runs to its end: it must exit 0, have filed every file,
and leave no temporary file behind.

Everything lives in one temporary folder, so moves stay renames on one file
system. Prints its figures (kills, files checked, faults) at the end; exits 1
when a fault was found.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import digest_of, digest_of_bytes, id3v1_tag, paths_below, write_file  # noqa: E402
from held_job import HeldJob  # noqa: E402

TEMPORARY_NAME = re.compile(r'^\.vellorin-[0-9a-f]{20}\.part$')
ARTISTS = ['Alpha', 'Beta', 'Gamma Delta', 'Epsilon', 'Zeta Eta Theta', '  Leading Spaces']
FOLDERS = ['', 'a', 'a/b', 'c', 'c/d/e']


def make_fixture(input_folder, rng, count):
    """Writes the files; returns {relative source: (digest, relative destination)}."""
    files = {}
    for index in range(count):
        folder = rng.choice(FOLDERS)
        name = 'track%03d.mp3' % index
        roll = rng.random()
        if roll < 0.04:
            size = 0
        elif roll < 0.12:
            size = rng.randrange(1 << 20, 4 << 20)          # MB-sized
        else:
            size = rng.randrange(1, 64 << 10)
        data = rng.randbytes(size)
        artist = rng.choice(ARTISTS) if rng.random() < 0.7 else ''
        if artist:
            data += id3v1_tag(artist, title='Title %d' % index)
        relative = os.path.join(folder, name)
        write_file(os.path.join(input_folder, relative), data)
        destination = os.path.join(artist.rstrip(' '), name) if artist else name
        files[relative] = (digest_of_bytes(data), destination)
    return files


class Checker:
    def __init__(self):
        self.files_checked = 0
        self.faults = []
        self.temporaries_seen = 0

    def fault(self, text):
        self.faults.append(text)
        print('FAULT: ' + text, file=sys.stderr)

    def check_output(self, output, files, where):
        """Every output file is a whole file at its destination, or a temporary."""
        expected = {destination: digest for digest, destination in files.values()}
        for relative in paths_below(output):
            self.files_checked += 1
            if TEMPORARY_NAME.match(os.path.basename(relative)):
                self.temporaries_seen += 1
            elif relative not in expected:
                self.fault('%s: unexpected file in the output: %s' % (where, relative))
            elif digest_of(os.path.join(output, relative)) != expected[relative]:
                self.fault('%s: incomplete or wrong file under its real name: %s' % (where, relative))

    def check_copy(self, input_folder, output, files, where):
        for relative, (digest, _) in files.items():
            self.files_checked += 1
            source = os.path.join(input_folder, relative)
            if not os.path.isfile(source) or digest_of(source) != digest:
                self.fault('%s: source lost or changed: %s' % (where, relative))
        self.check_output(output, files, where)

    def check_move(self, input_folder, output, files, where):
        for relative, (digest, destination) in files.items():
            self.files_checked += 1
            places = [path for path in (os.path.join(input_folder, relative),
                                        os.path.join(output, destination)) if os.path.isfile(path)]
            if len(places) != 1:
                self.fault('%s: %s is in %d places' % (where, relative, len(places)))
            elif digest_of(places[0]) != digest:
                self.fault('%s: %s changed' % (where, places[0]))
        for relative in paths_below(input_folder):
            if relative not in files:
                self.fault('%s: unexpected file in the input: %s' % (where, relative))
        self.check_output(output, files, where)

    def check_finished(self, input_folder, output, files, move, where):
        """After a job that ran to its end: every file filed, no temporary left."""
        before = self.temporaries_seen
        if move:
            self.check_move(input_folder, output, files, where)
            left = paths_below(input_folder)
            if left:
                self.fault('%s: %d files still in the input' % (where, len(left)))
        else:
            self.check_copy(input_folder, output, files, where)
        if self.temporaries_seen != before:
            self.fault('%s: temporary files left after a whole job' % where)
        for digest, destination in files.values():
            if not os.path.isfile(os.path.join(output, destination)):
                self.fault('%s: not filed: %s' % (where, destination))


def job_command(program, input_folder, output, move):
    return [program] + (['--move'] if move else []) + [input_folder, output]


def timed_run(command):
    start = time.monotonic()
    code = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return code, time.monotonic() - start


def run_key(program, shim, key, file_count, kills, checker, figures):
    rng = random.Random(key)
    root = tempfile.mkdtemp(prefix='vellorin-kill-')
    try:
        for move in (False, True):
            mode = 'move' if move else 'copy'
            input_folder = os.path.join(root, mode, 'in')
            output = os.path.join(root, mode, 'out')
            files = make_fixture(input_folder, random.Random(key * 1000 + move), file_count)

            # How long the whole job takes here, on a copy of the fixture, so the
            # kills fall while a job runs.
            scratch = os.path.join(root, 'scratch')
            shutil.copytree(input_folder, os.path.join(scratch, 'in'))
            code, duration = timed_run(job_command(program, os.path.join(scratch, 'in'),
                                                   os.path.join(scratch, 'out'), move))
            shutil.rmtree(scratch)
            if code != 0:
                checker.fault('key %d %s: the timing run exited %d' % (key, mode, code))

            for attempt in range(kills):
                where = 'key %d %s kill %d' % (key, mode, attempt + 1)
                remaining = len(paths_below(input_folder)) / len(files) if move else 1.0
                delay = rng.uniform(0, duration * max(remaining, 0.05) * 1.1)
                together = 2 if rng.random() < 0.5 else 1
                command = job_command(program, input_folder, output, move)
                processes = []
                if attempt == 0:
                    # Every file is still in the input: the held job opens this
                    # one, and a second job starts only once it is held there.
                    name = '/' + os.path.basename(rng.choice(sorted(files)))
                    held = HeldJob(command, shim, os.path.join(root, 'hold %s' % mode), name)
                    processes.append(held.process)
                    if not held.wait_held():
                        checker.fault('%s: the job ended before it opened %s' % (where, name))
                processes += [subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                              for _ in range(together - len(processes))]
                time.sleep(delay if attempt > 0 or together == 2 else 0)
                for process in processes:
                    if process.poll() is None:
                        process.send_signal(signal.SIGKILL)
                        figures[mode + ' kills'] += 1
                        figures['kills of two jobs at once'] += together == 2
                    else:
                        figures[mode + ' runs that ended before the kill'] += 1
                    process.wait()
                if move:
                    checker.check_move(input_folder, output, files, where)
                else:
                    checker.check_copy(input_folder, output, files, where)

            # The same job once more, to its end.
            code, _ = timed_run(job_command(program, input_folder, output, move))
            if code != 0:
                checker.fault('key %d %s: the final run exited %d' % (key, mode, code))
            checker.check_finished(input_folder, output, files, move, 'key %d %s final' % (key, mode))
            figures['files in fixtures'] += len(files)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--program', required=True, help='the vellorin-sort to test')
    parser.add_argument('--keys', default='1,2,3', help='comma-separated keys')
    parser.add_argument('--shim', required=True, help='the hold_open library, to hold a job')
    parser.add_argument('--kills', type=int, default=6, help='kills per job and key')
    parser.add_argument('--files', type=int, default=300, help='files per fixture')
    arguments = parser.parse_args()

    checker = Checker()
    figures = {'copy kills': 0, 'move kills': 0, 'copy runs that ended before the kill': 0,
               'move runs that ended before the kill': 0, 'files in fixtures': 0,
               'kills of two jobs at once': 0}
    keys = [int(key) for key in arguments.keys.split(',')]
    for key in keys:
        run_key(arguments.program, arguments.shim, key, arguments.files, arguments.kills, checker,
                figures)

    print('kill test: keys %s, %d files in fixtures' % (arguments.keys, figures['files in fixtures']))
    print('  kills while a job ran: %d (copy %d, move %d)' % (
        figures['copy kills'] + figures['move kills'], figures['copy kills'], figures['move kills']))
    print('  of them while a second job ran on the same folders: %d' % figures['kills of two jobs at once'])
    print('  runs that ended before their kill: copy %d, move %d' % (
        figures['copy runs that ended before the kill'], figures['move runs that ended before the kill']))
    print('  temporary files found by the checks after kills (none after the final runs): %d'
          % checker.temporaries_seen)
    print('  files checked: %d' % checker.files_checked)
    print('  faults: %d' % len(checker.faults))
    return 1 if checker.faults else 0


if __name__ == '__main__':
    sys.exit(main())
