#!/usr/bin/env python3
"""Jobs at once: two vellorin-sort jobs into one output folder.

For each pairing (copy+copy, move+move, copy+move) and a few rounds, two jobs
start together, each with an input of its own whose files share names and
artists with the other's but not bytes. Whatever the machine's speed, the
two run at once: each is held (by the preloaded shim) as it opens the same
file name of its own input, and both are let go together once both wait. Moves come from another file system
(shared memory) when there is one, so they copy and then remove. Afterwards
the end state must be one that the two jobs could have left running one
after the other:

- every file in the output holds the bytes of exactly one source, and is a
  whole file under a real name (no hidden copy is left);
- a copied source is still in its input, unchanged;
- a moved file is in exactly one place: its source or the output;
- each job's summary is true: what it says it filed has left its input (a
  move) or is in the output, and what it says it left is still in its input.

Exits 1 when a fault was found.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collection_files import digest_of, digest_of_bytes, id3v1_tag, paths_below, write_file  # noqa: E402
from held_job import HeldJob  # noqa: E402

ARTISTS = ['Alpha', 'Beta', '']


def make_input(folder, key, count):
    """Files song0.mp3 ... with shared names and artists, bytes of this input's own."""
    rng = random.Random(key)
    digests = {}
    for index in range(count):
        artist = ARTISTS[index % len(ARTISTS)]
        data = rng.randbytes(rng.choice([3000, 300000, 700000]))
        if artist:
            data += id3v1_tag(artist, title='Title')
        path = os.path.join(folder, 'disc%d' % (index % 2), 'song%d.mp3' % (index // 2))
        write_file(path, data)
        digests[path] = digest_of_bytes(data)
    return digests


def left_in_place(summary):
    """The sources a summary says were left where they are."""
    return set(re.findall(r'^  (/\S.*): [a-z].*$', summary, re.MULTILINE))


def left_count(summary):
    """How many sources the summary counts as left in place."""
    found = re.search(r'left in place:\s+(\d+)', summary)
    return int(found.group(1)) if found else -1


def filed_count(summary):
    counts = [int(n) for n in re.findall(r'filed into [a-z ]+:\s+(\d+)', summary)]
    return sum(counts)


def run_round(program, shim, root, far, modes, key, count, faults):
    where = '%s round %d' % ('+'.join(modes), key)
    def fault(text):
        faults.append('%s: %s' % (where, text))
        print('FAULT: ' + faults[-1], file=sys.stderr)

    output = os.path.join(root, 'disk', 'out')
    jobs = []
    for number, mode in enumerate(modes):
        base = far if mode == 'move' else os.path.join(root, 'disk')
        folder = os.path.join(base, 'in%d' % number)
        jobs.append((mode, folder, make_input(folder, key * 10 + number, count)))
    hold_name = '/disc1/song%d.mp3' % random.Random(key).randrange(count // 2)
    held = [HeldJob([program] + (['--move'] if mode == 'move' else []) + [folder, output], shim,
                    os.path.join(root, 'disk', 'hold%d' % number), hold_name)
            for number, (mode, folder, _) in enumerate(jobs)]
    for job in held:
        if not job.wait_held():
            fault('a job ended before it opened %s' % hold_name)
    for job in held:
        if job.process.poll() is None:
            job.release()
    processes = [job.process for job in held]
    results = [job.finish()[1:] for job in held]

    sources = {}
    for _, _, digests in jobs:
        for path, digest in digests.items():
            sources.setdefault(digest, []).append(path)
    output_digests = []
    for path in (os.path.join(output, relative) for relative in paths_below(output)):
        name = os.path.basename(path)
        if name.startswith('.vellorin-'):
            fault('hidden copy left: %s' % path)
            continue
        digest = digest_of(path)
        output_digests.append(digest)
        if len(sources.get(digest, [])) != 1:
            fault('%s holds the bytes of %d sources' % (path, len(sources.get(digest, []))))
    for (mode, folder, digests), process, (out, err) in zip(jobs, processes, results):
        if process.returncode not in (0, 1):
            fault('%s job exited %d: %s' % (mode, process.returncode, err))
        left = left_in_place(out)
        still_there = [path for path in digests if os.path.isfile(path)]
        for path, digest in digests.items():
            here = os.path.isfile(path)
            if here and digest_of(path) != digest:
                fault('source changed: %s' % path)
            if mode == 'copy' and not here:
                fault('copied source gone: %s' % path)
            if mode == 'move' and here + output_digests.count(digest) != 1:
                fault('moved file in %d places: %s' % (here + output_digests.count(digest), path))
        for path in left:
            if path not in digests or not os.path.isfile(path):
                fault('%s job says %s stayed, but it is not there' % (mode, path))
        if mode == 'move' and (len(still_there) != left_count(out) or not left <= set(still_there)):
            fault('move job: files still in the input %d, said to be left %d'
                  % (len(still_there), left_count(out)))
        if filed_count(out) + left_count(out) != len(digests):
            fault('%s job: %d filed and %d left of %d' % (mode, filed_count(out), left_count(out),
                                                          len(digests)))
    shutil.rmtree(os.path.join(root, 'disk'), ignore_errors=True)
    for name in os.listdir(far):
        shutil.rmtree(os.path.join(far, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--program', required=True)
    parser.add_argument('--shim', required=True, help='the hold_open library, to hold a job')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--files', type=int, default=24)
    arguments = parser.parse_args()

    root = tempfile.mkdtemp(prefix='vellorin-together-')
    far = tempfile.mkdtemp(prefix='vellorin-together-', dir='/dev/shm') \
        if os.path.isdir('/dev/shm') else tempfile.mkdtemp(prefix='vellorin-together-far-')
    crossing = os.stat(far).st_dev != os.stat(root).st_dev
    faults = []
    try:
        for modes in (('copy', 'copy'), ('move', 'move'), ('copy', 'move')):
            for key in range(1, arguments.rounds + 1):
                run_round(arguments.program, arguments.shim, root, far, modes, key, arguments.files,
                          faults)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(far, ignore_errors=True)
    print('jobs at once: 3 pairings, %d rounds each, %d files a job, moves %s file systems; '
          'faults: %d' % (arguments.rounds, arguments.files,
                          'across' if crossing else 'within', len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
