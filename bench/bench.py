#!/usr/bin/env python3
"""Times vellorin-sort against its peers on the same warm corpus, in one run.

  bench.py --sort PATH [--driver PATH] [--work DIR] [--runs N] [--wine-runs N]
           [--only big|many|xcopy] [--no-syscalls] [--no-btrfs] [--growth-files N,N,..|none]
           [--wine-growth-runs N] [--wine-before-driver PATH]
           [--wine-before-copy S] [--wine-before-move S] [--xcopy-files N,N|none]
           [--floor PATH] [--no-sweep]

Started by bench/run.sh, which builds the programs first. Every row runs once
untimed (to warm the cache and check what it leaves), then --runs times,
round by round, so drift touches every row alike. Outputs are removed and
the file system synced between runs. See bench/README.md for what each row is.
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402

REFERENCE_SORTER = os.path.join(HERE, "reference_sort.py")
BIG_FILE_BYTES = 5_000_000
DISK_MARGIN = 1_500_000_000
# The default copy filing albums whole, held to 1.2 times the plain default.
ALBUM_ROW = "vellorin-sort --companions --layout '{artist}/{album}'"


# ----------------------------------------------------------------------------
# Running one command

class Run:
    def __init__(self, seconds, wall, status, peak_kib, stdout):
        self.seconds, self.wall, self.status = seconds, wall, status
        self.peak_kib, self.stdout = peak_kib, stdout


GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_timed(argv, scratch, env=None, capture=False):
    """Wall time, exit status and peak resident memory of one process.

    The peak comes from /usr/bin/time (its maximum resident set size): a
    process started straight from here would report at least this Python's
    own size, which the kernel carries over into the child."""
    peak_file = os.path.join(scratch, "peak.txt")
    if GNU_TIME:
        argv = [GNU_TIME, "-f", "%M", "-o", peak_file] + argv
    out = subprocess.PIPE if capture else subprocess.DEVNULL
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - start
    peak = None
    if GNU_TIME:
        try:
            with open(peak_file) as handle:
                peak = int(handle.read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
    text = done.stdout.decode(errors="replace") if capture else ""
    return Run(wall, wall, done.returncode, peak, text)


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def settle_cache(root):
    """Drops the corpus from the page cache and reads it back once, so every
    run finds it cached as it would be after one read from the disk. Left
    alone, the cache holds part of it in the writer's large pages and part
    as read back after the kernel trimmed it, and copies through read(2)
    differ by up to half between the two."""
    block = bytearray(262144)
    for folder, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb", buffering=0) as handle:
                os.posix_fadvise(handle.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
                while handle.readinto(block):
                    pass


def tree_listing(root):
    """Sorted (relative path, size) of every file below root."""
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root), os.path.getsize(path)))
    return sorted(found)


# ----------------------------------------------------------------------------
# The rows

class Row:
    """One program doing one job on one corpus."""

    def __init__(self, corpus, job, name, argv, *, moves=False, out_exists=False, wine=None):
        self.corpus, self.job, self.name = corpus, job, name
        self.argv = argv              # function (input, output) -> argv
        self.moves = moves            # needs a fresh input tree to take files from
        self.out_exists = out_exists  # the output folder must exist beforehand
        self.wine = wine
        self.runs = []
        self.check = ""

    def median(self):
        return statistics.median(r.seconds for r in self.runs) if self.runs else None


def make_rows(corpus, sort, driver, wine, before_driver=None, floor=None, sweep=False):
    py = sys.executable
    # The rows named plainly "vellorin-sort" read ID3v1 alone, as the Windows
    # program does and as the Python sorter does; "--tags=all" adds TagLib.
    rows = [
        Row(corpus, "copy", "vellorin-sort", lambda i, o: [sort, "--tags=id3v1", i, o]),
        Row(corpus, "copy", "cp -r", lambda i, o: ["cp", "-r", i, o]),
        # The same bytes on disk before it ends, by one flush of the output's
        # file system after the copy: what no copy that names a file only
        # once its bytes are on disk can beat.
        Row(corpus, "copy", "cp -r, then sync -f",
            lambda i, o: ["sh", "-c", 'cp -r "$0" "$1" && sync -f "$1"', i, o]),
        Row(corpus, "copy", "python sorter", lambda i, o: [py, REFERENCE_SORTER, i, o]),
        Row(corpus, "move", "vellorin-sort --move", lambda i, o: [sort, "--tags=id3v1", "--move", i, o],
            moves=True),
        Row(corpus, "move", "find -exec mv -n -t", moves=True, out_exists=True,
            argv=lambda i, o: ["find", i, "-type", "f", "-exec", "mv", "-n", "-t", o, "{}", "+"]),
        Row(corpus, "move", "python sorter --move", lambda i, o: [py, REFERENCE_SORTER, "--move", i, o],
            moves=True),
        Row(corpus, "scan", "vellorin-sort --dry-run", lambda i, o: [sort, "--tags=id3v1", "--dry-run", i, o]),
        Row(corpus, "scan", "find -type f", lambda i, o: ["find", i, "-type", "f"]),
    ]
    if corpus == "many":
        rows.insert(1, Row(corpus, "copy", "vellorin-sort --tags=all",
                           lambda i, o: [sort, "--tags=all", i, o]))
        # The default copy filing albums whole, against the plain default above.
        rows.insert(2, Row(corpus, "copy", ALBUM_ROW,
                           lambda i, o: [sort, "--companions", "--layout", "{artist}/{album}", i, o]))
        rows.append(Row(corpus, "scan", "vellorin-sort --dry-run --tags=all",
                        lambda i, o: [sort, "--tags=all", "--dry-run", i, o]))
    if corpus == "many" and driver and wine:
        rows.append(Row(corpus, "copy", "Windows engine (Wine)", wine=wine,
                        argv=lambda i, o: ["wine", driver, wine.path(i), wine.path(o)]))
        rows.append(Row(corpus, "move", "Windows engine --move (Wine)", wine=wine, moves=True,
                        argv=lambda i, o: ["wine", driver, "--move", wine.path(i), wine.path(o)]))
    if corpus == "many" and before_driver and wine:
        rows.append(Row(corpus, "copy", WINE_BEFORE_ROWS["copy"], wine=wine,
                        argv=lambda i, o: ["wine", before_driver, wine.path(i), wine.path(o)]))
        rows.append(Row(corpus, "move", WINE_BEFORE_ROWS["move"], wine=wine, moves=True,
                        argv=lambda i, o: ["wine", before_driver, "--move", wine.path(i), wine.path(o)]))
    rows = with_worker_rows(rows, corpus, sort)
    if floor:
        rows = with_floor_rows(rows, corpus, sort, floor, sweep)
    return rows


# The worker counts at which the copy job is held against the floor.
SWEEP_WORKERS = (1, 2, 4, 8, 15)
FLOOR_DEFAULT_TARGET = 1.15   # the default copy / the floor at the same count
FLOOR_SWEEP_TARGET = 1.2      # the copy by N workers / the floor by N


def default_copy_workers():
    """The command's own count for a copy on ext4: the CPUs, at most 16."""
    return max(1, min(os.cpu_count() or 1, 16))


def floor_name(workers):
    return "floor --jobs %d" % workers


def with_floor_rows(rows, corpus, sort, floor, sweep):
    """After the copy rows: the floor (floor_sort.c) by the default count
    and by one, and with `sweep` the job and the floor by each count of
    SWEEP_WORKERS, in the same rounds as the rest."""
    counts = sorted({default_copy_workers(), 1} | (set(SWEEP_WORKERS) if sweep else set()))
    added = []
    for workers in counts:
        # One worker and the default count have their rows already.
        if workers not in (1, default_copy_workers()):
            added.append(Row(corpus, "copy", "vellorin-sort --jobs %d" % workers,
                                 lambda i, o, n=workers: [sort, "--tags=id3v1", "--jobs", str(n), i, o]))
        added.append(Row(corpus, "copy", floor_name(workers),
                         lambda i, o, n=workers: [floor, "-j", str(n), i, o]))
    last_copy = max(at for at, row in enumerate(rows) if row.job == "copy" and not row.wine)
    return rows[:last_copy + 1] + added + rows[last_copy + 1:]


def job_row_name(workers):
    """The job's row at that count: the plain row runs the default count."""
    if workers == 1:
        return "vellorin-sort --jobs 1"
    return "vellorin-sort --jobs %d" % workers


def print_floor(rows, infos):
    """Every count the job ran at beside the floor at that count, with the
    ratio to cp -r; the targets met or missed."""
    results = []
    for corpus in ("big", "many"):
        cp = find_row(rows, corpus, "cp -r")
        counts = sorted({int(r.name.split()[-1]) for r in rows
                         if r.corpus == corpus and r.name.startswith("floor --jobs") and r.runs})
        if not counts:
            continue
        print("\nThe copy job against the floor (bench/floor_sort.c), %s, medians:" % corpus)
        print("  %-26s %8s %8s %9s %-24s %8s %s" % ("job", "job s", "floor s", "/ floor", "target",
                                                    "/ cp -r", "target"))
        times = []
        default = default_copy_workers()
        for workers in counts:
            for name in [job_row_name(workers) if workers != default else "vellorin-sort"]:
                job = find_row(rows, corpus, name)
                floor = find_row(rows, corpus, floor_name(workers))
                if not (job and floor):
                    continue
                to_floor = job.median() / floor.median()
                plain = name == "vellorin-sort"
                limit = FLOOR_DEFAULT_TARGET if plain or workers == 1 else FLOOR_SWEEP_TARGET
                floor_met = to_floor <= limit
                to_cp = job.median() / cp.median() if cp else None
                cp_text = ""
                if plain and cp:
                    cp_text = "<= 0.35: %s" % ("met" if to_cp <= 0.35 else "MISSED")
                label = "%s (%d)" % (name, workers) if plain else name
                print("  %-26s %8.3f %8.3f %8.2fx %-24s %7.2fx %s" % (
                    label, job.median(), floor.median(), to_floor,
                    "<= %.2f: %s" % (limit, "met" if floor_met else "MISSED"),
                    to_cp if to_cp else float("nan"), cp_text))
                results.append({"set": corpus, "job": name, "workers": workers,
                                "to_floor": round(to_floor, 3), "limit": limit, "met": floor_met,
                                "to_cp": to_cp and round(to_cp, 3)})
                times.append((workers, job.median()))
        times.sort()
        slower = [(a, b) for (a, ta), (b, tb) in zip(times, times[1:]) if tb > ta]
        print("  more workers never slower than fewer: %s" % (
            "met" if not slower else "MISSED (%s)" % ", ".join("%d -> %d" % pair for pair in slower)))
        results.append({"set": corpus, "job": "more workers never slower", "met": not slower})
    return results


def run_row(row, corpus_root, work, keep=False):
    """Prepares, runs and cleans up one run of a row; returns the Run and,
    with keep, the output's listing and what stayed in the input."""
    source = os.path.join(corpus_root, row.corpus)
    given = os.path.join(work, "in")
    output = os.path.join(work, "out")
    remove(given)
    remove(output)
    if row.moves:
        # Hard links: a move renames them and leaves the corpus as it was.
        subprocess.run(["cp", "-al", source, given], check=True)
    if row.out_exists:
        os.makedirs(output)
    os.sync()
    argv = row.argv(given if row.moves else source, output)
    if row.wine:
        result = run_timed(argv, work, env=row.wine.env, capture=True)
        match = re.search(r"filed (\d+) left (\d+) seconds ([0-9.]+)", result.stdout)
        if match:
            result.seconds = float(match.group(3))   # the job alone, without Wine's start
            result.filed, result.left = int(match.group(1)), int(match.group(2))
        else:
            result.status = result.status or 99
    else:
        result = run_timed(argv, work)
    kept = None
    if keep:
        left_behind = sum(len(f) for _, _, f in os.walk(given)) if row.moves else 0
        kept = (tree_listing(output) if os.path.isdir(output) else [], left_behind)
    remove(given)
    remove(output)
    os.sync()
    return result, kept


def check_row(row, result, kept, reference, info):
    """What the untimed first run left, against vellorin-sort's own copy."""
    listing, left_behind = kept
    files, total = info["files"], info["bytes"]
    if result.status != 0 and not row.wine:
        return "exit status %d" % result.status
    if row.job == "scan":
        return "ok"
    if row.wine:
        same = len(set(listing) & set(reference))
        return "filed %d, left %d; %d of %d files where vellorin-sort put them" % (
            result.filed, result.left, same, files)
    if row.name.startswith(("cp", "find", "floor")) or row.name == ALBUM_ROW:
        ok = len(listing) == files and sum(s for _, s in listing) == total
        return "ok (%d files)" % files if ok else "WRONG: %d files" % len(listing)
    if reference is None:
        return "reference tree missing"
    if listing != reference:
        return "WRONG: tree differs from vellorin-sort's copy"
    if row.moves and left_behind:
        return "WRONG: %d files left in the input" % left_behind
    return "ok (same tree as vellorin-sort)"


def measure(corpus, rows, corpus_root, work, runs, wine_runs, info):
    print("\n%s corpus: %d files, %.1f MB; %d timed runs a row (Wine: %d)"
          % (corpus, info["files"], info["bytes"] / 1e6, runs, wine_runs), flush=True)
    settle_cache(os.path.join(corpus_root, corpus))
    reference = None
    for row in rows:   # first, untimed: warms the cache and checks each result
        result, kept = run_row(row, corpus_root, work, keep=True)
        if row.name == "vellorin-sort":
            reference = kept[0]
        row.check = check_row(row, result, kept, reference, info)
        row.warm = result
        print("  check %-30s %s" % (row.name, row.check), flush=True)
    for round_index in range(runs):
        for row in rows:
            if row.wine and round_index >= wine_runs:
                continue
            result, _ = run_row(row, corpus_root, work)
            row.runs.append(result)
        print("  round %d of %d done" % (round_index + 1, runs), flush=True)


# ----------------------------------------------------------------------------
# Wine

class WineSession:
    """A fresh Wine prefix with the null graphics driver, so the driver's
    hidden window needs no display; removed at the end."""

    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="vellorin-bench-wine.")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run(["wineboot", "-i"], **quiet)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                        "/d", "null", "/f"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)
        # A server that stays up between runs, so no run pays for its start.
        subprocess.run(["wineserver", "-p"], **quiet)

    @staticmethod
    def path(linux_path):
        return "Z:" + os.path.abspath(linux_path).replace("/", "\\")

    def close(self):
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=self.env)
        shutil.rmtree(self.prefix, ignore_errors=True)



# ----------------------------------------------------------------------------
# The Windows job against Wine's own xcopy

XCOPY_FILES = "2000,20000"
XCOPY_FOLDERS = 100
XCOPY_FILE_BYTES = 4096
XCOPY_TARGET = 1.3   # the Windows job as it runs may take this many times xcopy's time
# The job with its flushes left out, as xcopy runs (it flushes nothing): at
# most xcopy's time, and on the largest trees (where the job's artist folders
# are as full as xcopy's copies of the folders) 1.3 times it.
XCOPY_UNFLUSHED_TARGET = 1.0
XCOPY_UNFLUSHED_LARGE_TARGET = 1.3
XCOPY_LARGE_FILES = 200000


def write_xcopy_corpus(root, files):
    """`files` files of 4 KiB in 100 folders, one artist a folder, so the
    job's artist folders are as full as xcopy's copies of the folders."""
    if os.path.isdir(root):
        return
    partial = root + ".partial"
    remove(partial)
    for index in range(files):
        folder = index % XCOPY_FOLDERS
        path = os.path.join(partial, "folder%03d" % folder, "track%05d.mp3" % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tag = (b"TAG" + b"Title".ljust(30, b"\0") + (b"Artist %03d" % folder).ljust(30, b"\0")
               + bytes(65))
        body = bytes((index * 13 + i) % 251 for i in range(XCOPY_FILE_BYTES - len(tag)))
        with open(path, "wb") as out:
            out.write(body + tag)
    os.rename(partial, root)


def measure_xcopy(driver, wine, corpus_root, work, runs, sizes, before_driver=None):
    """Wall times, each process whole (Wine's start in both), of the
    Windows job (the driver, copy mode) and of `xcopy /s /i` over the same
    tree, round by round in one run; with `before_driver` the earlier
    engine's job too, in the same rounds."""
    results = []
    for files in sizes:
        source = os.path.join(corpus_root, "xcopy-%d" % files)
        write_xcopy_corpus(source, files)
        output = os.path.join(work, "xcopy-out")
        commands = {
            "Windows job": ["wine", driver, wine.path(source), wine.path(output)],
            "Windows job, no flushes": ["wine", driver, "--no-flush", wine.path(source), wine.path(output)],
            "xcopy /s /i": ["wine", "xcopy", "/s", "/i", "/q", wine.path(source), wine.path(output)],
        }
        if before_driver:
            commands["Windows job before"] = ["wine", before_driver, wine.path(source), wine.path(output)]
        times = {name: [] for name in commands}
        for round_number in range(runs + 1):
            for name, argv in commands.items():
                remove(output)
                os.sync()
                run = run_timed(argv, work, env=wine.env, capture=True)
                copied = sum(len(f) for _, _, f in os.walk(output))
                if copied != files:
                    print("%s over %d files copied %d (exit %d)" % (name, files, copied, run.status))
                if round_number > 0:   # the first round warms the cache
                    times[name].append(run.wall)
        remove(output)
        job, xcopy = statistics.median(times["Windows job"]), statistics.median(times["xcopy /s /i"])
        unflushed = statistics.median(times["Windows job, no flushes"])
        unflushed_target = (XCOPY_UNFLUSHED_LARGE_TARGET if files >= XCOPY_LARGE_FILES
                            else XCOPY_UNFLUSHED_TARGET)
        result = {"files": files, "job": job, "xcopy": xcopy, "ratio": job / xcopy,
                  "runs": runs, "met": job / xcopy <= XCOPY_TARGET if files < XCOPY_LARGE_FILES else None,
                  "unflushed": unflushed, "unflushed_ratio": unflushed / xcopy,
                  "unflushed_target": unflushed_target,
                  "unflushed_met": unflushed / xcopy <= unflushed_target,
                  "seconds": {name: [round(t, 3) for t in spent] for name, spent in times.items()}}
        if before_driver:
            result["before"] = statistics.median(times["Windows job before"])
        results.append(result)
    return results


def print_xcopy(results):
    if not results:
        return
    print("\nThe Windows job against Wine's xcopy /s /i (4 KiB files in %d folders, one artist a "
          "folder,\nso xcopy's tree has the job's output's shape; whole processes, medians):" % XCOPY_FOLDERS)
    print("  %7s %12s %12s %7s  target" % ("files", "job s", "xcopy s", "ratio"))
    for r in results:
        print("  %7d %12.2f %12.2f %7.2f  flushes left out, as xcopy runs: <= %.1f x xcopy: %s" % (
            r["files"], r["unflushed"], r["xcopy"], r["unflushed_ratio"], r["unflushed_target"],
            "met" if r["unflushed_met"] else "MISSED"))
        target = ("<= %.1f x xcopy: %s" % (XCOPY_TARGET, "met" if r["met"] else "MISSED")
                  if r["met"] is not None else "no target")
        print("  %7s %12.2f %12s %7.2f  as the program runs it, copies on disk: %s" % (
            "", r["job"], "", r["ratio"], target))
        if "before" in r:
            print("  %7s %12.2f %12s %7.2f  the earlier engine, same rounds" % (
                "", r["before"], "", r["before"] / r["xcopy"]))


# ----------------------------------------------------------------------------
# System calls per file (strace)

LINE = re.compile(r"^(\d+)\s+(.*)$")
NAME = re.compile(r"^([a-z0-9_]+)\(")
OPEN = re.compile(r'^openat\([^,]+, "((?:[^"\\]|\\.)*)", ([A-Z_|]+)')
RETURN = re.compile(r"\)\s+=\s+(-?\d+)")
FD = re.compile(r"^[a-z0-9_]+\((\d+)")


def merged_calls(trace_path):
    """(pid, call text) in order, each unfinished call joined to its end."""
    pending = {}
    with open(trace_path, errors="replace") as trace:
        for line in trace:
            match = LINE.match(line.rstrip("\n"))
            if not match:
                continue
            pid, text = match.group(1), match.group(2)
            if text.startswith(("+++", "---")):
                continue
            if text.endswith("<unfinished ...>"):
                pending[pid] = text[:-len("<unfinished ...>")]
                continue
            if text.startswith("<..."):
                text = pending.pop(pid, "") + text.split("resumed>", 1)[-1]
            yield pid, text


def opens_source(name, text, sources):
    """The queued file that this call opens for reading, if it is one: by its
    path, or by its name from its folder held open (every file name of a
    corpus is its own)."""
    opened = OPEN.match(text) if name == "openat" else None
    if opened and opened.group(1) in sources and "O_RDONLY" in opened.group(2) \
            and "O_DIRECTORY" not in opened.group(2):
        return sources[opened.group(1)]
    return None


def find_worker(trace_path, sources):
    """The thread that reads the tags: the one that first opens a queued file."""
    for pid, text in merged_calls(trace_path):
        name = NAME.match(text)
        if name and opens_source(name.group(1), text, sources):
            return pid
    return None


TAG_READ_CALLS = ("read", "pread64", "newfstatat", "fstat", "lseek", "fcntl")


def count_syscalls(trace_path, sources):
    """Splits the worker thread's system calls into the scan (everything
    before the first tag read, the thread's start included), tag reads (the
    open of a queued file and the calls on it that follow, reads, seeks and
    stamps, up to the first other call, or to its close where the tag read
    closes it) and the filing of each file (everything else: a file opened
    once for its tag and its copy is read again and closed while filed)."""
    phases = {"scan": {}, "tag": {}, "filing": {}}
    worker = find_worker(trace_path, sources)
    tag_fd, phase, largest_tag_read = None, "scan", 0
    seen = set()
    for pid, text in merged_calls(trace_path):
        name = NAME.match(text)
        if pid != worker or not name:
            continue
        name = name.group(1)
        source = opens_source(name, text, sources)
        fd = FD.match(text)
        on_tag_fd = bool(fd) and fd.group(1) == tag_fd
        if source and source not in seen:
            seen.add(source)
            returned = RETURN.search(text)
            tag_fd = returned.group(1) if returned else None
            phase = "tag"
        elif phase == "tag" and not (on_tag_fd and name in TAG_READ_CALLS + ("close",)):
            phase = "filing"
        bucket = phases[phase]
        bucket[name] = bucket.get(name, 0) + 1
        if phase == "tag" and name in ("read", "pread64"):
            returned = RETURN.search(text)
            if returned:
                largest_tag_read = max(largest_tag_read, int(returned.group(1)))
        if phase == "tag" and name == "close" and on_tag_fd:
            phase = "filing"
    return phases, largest_tag_read, len(seen)


def syscall_report(sort, corpus_root, work, corpus, tags="id3v1"):
    source = os.path.join(corpus_root, corpus)
    output = os.path.join(work, "out")
    trace = os.path.join(work, "strace.txt")
    remove(output)
    # One worker: with several, the tags are read by the scan and the files
    # filed by other threads, and the phases below would not be told apart.
    subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", trace, sort, "--tags=" + tags, "--jobs", "1",
                    source, output],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sources = {}
    for folder, _, files in os.walk(source):
        for name in files:
            sources[name] = sources[os.path.join(folder, name)] = os.path.join(folder, name)
    phases, largest, files = count_syscalls(trace, sources)
    remove(output)
    os.remove(trace)
    return {"files": files, "largest_tag_read": largest,
            "per_file": {p: {k: v / max(files, 1) for k, v in calls.items()} for p, calls in phases.items()}}


FLUSHES = ("fsync", "fdatasync", "syncfs")


def flush_report(sort, corpus_root, work, corpus):
    """The flushes of the default copy job (every worker), by call."""
    output = os.path.join(work, "out")
    remove(output)
    done = subprocess.run(["strace", "-f", "-qq", "-c", "-e", "trace=" + ",".join(FLUSHES), sort,
                           "--tags=id3v1", os.path.join(corpus_root, corpus), output],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    remove(output)
    counts = {}
    for line in done.stderr.splitlines():
        fields = line.split()
        if fields and fields[-1] in FLUSHES and len(fields) >= 5:
            counts[fields[-1]] = int(fields[3])
    return counts


def describe_calls(calls):
    parts = sorted(calls.items(), key=lambda item: -item[1])
    return ", ".join("%s %.4g" % (name, count) for name, count in parts if count >= 0.005)


# ----------------------------------------------------------------------------
# Several workers: --jobs 1 beside the default, "big" on btrfs, growth

GROWTH_FILES = "10000,40000,160000"
GROWTH_BYTES_A_FILE = 2 * 4096 + 2048   # the corpus, one copy, directory blocks
MEMORY_BASE_MIB, MEMORY_A_FILE = 16, 150


def with_worker_rows(rows, corpus, sort):
    """Puts --jobs 1 beside each plain copy and move row. The plain rows give
    no --jobs, so they run with the command's own count: the CPUs, at most 16
    for a copy and 4 for a move or a copy within btrfs or XFS."""
    one = {
        "vellorin-sort": Row(corpus, "copy", "vellorin-sort --jobs 1",
                             lambda i, o: [sort, "--tags=id3v1", "--jobs", "1", i, o]),
        "vellorin-sort --move": Row(corpus, "move", "vellorin-sort --move --jobs 1", moves=True,
                                    argv=lambda i, o: [sort, "--tags=id3v1", "--move", "--jobs", "1", i, o]),
        "vellorin-sort --tags=all": Row(corpus, "copy", "vellorin-sort --tags=all --jobs 1",
                                        lambda i, o: [sort, "--tags=all", "--jobs", "1", i, o]),
    }
    placed = []
    for row in rows:
        placed.append(row)
        if row.name in one:
            placed.append(one[row.name])
    return placed


def copy_rows(corpus, sort, with_cp=False):
    """The copy job with the default workers and with one, and cp -r if asked."""
    rows = [Row(corpus, "copy", "vellorin-sort", lambda i, o: [sort, "--tags=id3v1", i, o])]
    rows = with_worker_rows(rows, corpus, sort)
    if with_cp:
        rows.append(Row(corpus, "copy", "cp -r", lambda i, o: ["cp", "-r", i, o]))
    return rows


class LoopImage:
    """A file system (btrfs or XFS, both sharing blocks) in a sparse image
    file under the work folder, mounted through a loop device; unmounted and
    removed by close()."""

    MKFS = {"btrfs": (["mkfs.btrfs", "-q", "-f"], "btrfs-progs"),
            "xfs": (["mkfs.xfs", "-q", "-f", "-m", "reflink=1"], "xfsprogs")}

    @staticmethod
    def unavailable(kind):
        """Why the bench cannot make one here, or None."""
        if os.geteuid() != 0:
            return "mounting an image needs root"
        try:
            with open("/proc/filesystems") as known:
                if kind not in known.read().split():
                    return "this kernel has no %s" % kind
        except OSError:
            return "no /proc/filesystems"
        command, package = LoopImage.MKFS[kind]
        if not shutil.which(command[0]):
            return "no %s (Debian package %s)" % (command[0], package)
        return None

    def __init__(self, work, size, kind):
        self.image = os.path.join(work, kind + ".img")
        self.mount = os.path.join(work, kind)
        self.mounted = False
        with open(self.image, "wb") as image:
            image.truncate(size)
        subprocess.run(LoopImage.MKFS[kind][0] + [self.image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(self.mount, exist_ok=True)
        subprocess.run(["mount", "-o", "loop", self.image, self.mount], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mounted = True

    def used(self):
        """Bytes in use, as df counts them, once the last transaction is on disk."""
        os.sync()
        stat = os.statvfs(self.mount)
        return (stat.f_blocks - stat.f_bfree) * stat.f_frsize

    def close(self):
        if self.mounted and subprocess.run(["umount", self.mount]).returncode != 0:
            print("  could not unmount %s; unmount it and remove %s by hand" % (self.mount, self.image))
            return
        if os.path.isdir(self.mount) and not os.path.ismount(self.mount):
            os.rmdir(self.mount)
        if os.path.exists(self.image) and not os.path.ismount(self.mount):
            os.remove(self.image)


def run_counting_space(row, corpus_root, work, image, keep=False):
    """One copy run on the btrfs image, with the space it took (after sync)."""
    output = os.path.join(work, "out")
    remove(output)
    before = image.used()
    result = run_timed(row.argv(os.path.join(corpus_root, row.corpus), output), work)
    result.grown = image.used() - before
    kept = (tree_listing(output) if os.path.isdir(output) else [], 0) if keep else None
    remove(output)
    os.sync()
    return result, kept


def measure_shared_blocks(sort, corpus_root, work, runs, info, kind):
    """The "big" copy with the corpus and the output on a loop-mounted btrfs
    or XFS, where a copy can share blocks, beside cp --reflink=always.
    Returns its rows, or None when the bench cannot make the file system here
    (it says why)."""
    why = LoopImage.unavailable(kind)
    if why is None and shutil.disk_usage(work).free < 2 * info["bytes"] + DISK_MARGIN:
        why = "not enough free disk for the corpus and one unshared copy"
    if why:
        print("\n%s rows skipped: %s" % (kind, why))
        return None
    print("\nbig corpus on %s (a loop-mounted image): %d timed runs a row" % (kind, runs), flush=True)
    image = None
    try:
        image = LoopImage(work, 3 * info["bytes"] + 2 * DISK_MARGIN, kind)
        root = os.path.join(image.mount, "corpus")
        scratch = os.path.join(image.mount, "run")
        os.makedirs(scratch)
        os.makedirs(root)
        subprocess.run(["cp", "-r", os.path.join(corpus_root, "big"), os.path.join(root, "big")], check=True)
        settle_cache(os.path.join(root, "big"))
        rows = copy_rows("big", sort, with_cp=True)
        rows.append(Row("big", "copy", "cp -r --reflink=always",
                        lambda i, o: ["cp", "-r", "--reflink=always", i, o]))
        reference = None
        for row in rows:
            result, kept = run_counting_space(row, root, scratch, image, keep=True)
            reference = reference if reference is not None else kept[0]
            row.check = check_row(row, result, kept, reference, info)
            row.warm = result
            print("  check %-30s %s" % (row.name, row.check), flush=True)
        for round_index in range(runs):
            for row in rows:
                row.runs.append(run_counting_space(row, root, scratch, image)[0])
            print("  round %d of %d done" % (round_index + 1, runs), flush=True)
        return rows
    except (OSError, subprocess.CalledProcessError) as error:
        print("  %s rows skipped: %s" % (kind, error))
        return None
    finally:
        if image:
            image.close()


def measure_growth(sort, corpus_root, work, runs, sizes):
    """The copy job on corpora like "many" of each size; (rows, infos)."""
    rows, infos = [], {}
    for files in sizes:
        name = "many-%d" % files
        record = os.path.join(corpus_root, name + ".json")
        if not os.path.exists(record) and shutil.disk_usage(corpus_root).free \
                < files * GROWTH_BYTES_A_FILE + DISK_MARGIN:
            print("\ngrowth corpus %s skipped: not enough free disk" % name)
            continue
        subprocess.run([sys.executable, make_corpus.__file__, corpus_root, "--many-files", str(files)],
                       check=True)
        with open(record) as handle:
            infos[name] = json.load(handle)
        set_rows = copy_rows(name, sort)
        measure(name, set_rows, corpus_root, work, runs, 0, infos[name])
        rows += set_rows
    return rows, infos


def peak_mib(row):
    peaks = [r.peak_kib for r in row.runs + [row.warm] if r.peak_kib]
    return max(peaks) / 1024 if peaks else None


def print_shared_blocks(rows, ext4_rows, info, kind):
    if not rows:
        return
    print("\nbig copy on %s (corpus and output on one loop-mounted image), used space from statvfs:" % kind)
    header = "%-28s %8s %8s %8s %12s %10s %12s" % (
        "program", "median s", "min s", "max s", "grown MB", "% of bytes", "x on ext4")
    print(header + "\n" + "-" * len(header))
    for row in rows:
        seconds = [r.seconds for r in row.runs]
        grown = max(r.grown for r in row.runs + [row.warm])
        on_ext4 = row_ratio(row, find_row(ext4_rows, "big", row.name))
        print("%-28s %8.4f %8.4f %8.4f %12.1f %10.3f %12s" % (
            row.name, row.median(), min(seconds), max(seconds), grown / 1e6, 100 * grown / info["bytes"],
            "%.4f" % on_ext4[0] if on_ext4 else "-"))
    print("grown: the most the used space grew in one run; x on ext4: the median over the same row's on ext4.")


def per_file_us(row, infos):
    return row.median() / infos[row.corpus]["files"] * 1e6


def print_growth(rows, infos):
    if not rows:
        return
    print("\nGrowth: the copy job on corpora like \"many\" (4 KiB files, 100 a folder)")
    header = "%-8s %-24s %8s %10s %9s %12s" % ("files", "program", "median s", "us a file", "peak MiB",
                                               "MiB allowed")
    print(header + "\n" + "-" * len(header))
    for row in rows:
        files = infos[row.corpus]["files"]
        peak = peak_mib(row)
        print("%-8d %-24s %8.3f %10.1f %9s %12.1f" % (
            files, row.name, row.median(), per_file_us(row, infos), "%.1f" % peak if peak else "-",
            MEMORY_BASE_MIB + MEMORY_A_FILE * files / 2**20))


def print_worker_targets(rows, infos, shared_rows, growth_rows, growth_infos, syscalls):
    """The targets of the parallel filing, the shared blocks and the growth."""
    print("\nTargets: several workers (the default: the CPUs, at most 16 for a copy, 4 for a move or within btrfs or XFS) and one (--jobs 1)")
    checks = TargetList(rows)
    target = checks.target
    for text, corpus, a, b, limit, at_most in (
            ("many copy: default / cp -r", "many", "vellorin-sort", "cp -r", 0.35, True),
            ("many copy: default --tags=all / cp -r", "many", "vellorin-sort --tags=all", "cp -r",
             0.45, True),
            ("many copy: default --tags=all / default --tags=id3v1", "many", "vellorin-sort --tags=all",
             "vellorin-sort", 1.3, True),
            ("many copy: python sorter / default", "many", "python sorter", "vellorin-sort", 5.0, False),
            ("many copy: --jobs 1 / cp -r", "many", "vellorin-sort --jobs 1", "cp -r", 1.25, True),
            ("many move: default / find -exec mv -n -t", "many", "vellorin-sort --move",
             "find -exec mv -n -t", 0.85, True),
            ("many move: --jobs 1 / find -exec mv -n -t", "many", "vellorin-sort --move --jobs 1",
             "find -exec mv -n -t", 1.2, True),
            ("big copy: default / cp -r", "big", "vellorin-sort", "cp -r", 0.3, True),
            ("big copy: --jobs 1 / cp -r", "big", "vellorin-sort --jobs 1", "cp -r", 1.0, True)):
        target(text, checks.ratio(corpus, a, b), limit, at_most)
    report = syscalls.get("many")
    per = report["per_file"] if report else None
    target("many copy, --jobs 1 --tags=id3v1: system calls a file",
           sum(sum(per[phase].values()) for phase in ("tag", "filing")) if per else None, 12, True, "")
    modes = (("vellorin-sort", "default"), ("vellorin-sort --jobs 1", "--jobs 1"))
    for kind in ("btrfs", "xfs"):
        on_kind = (shared_rows or {}).get(kind) or []
        reflink = find_row(on_kind, "big", "cp -r --reflink=always")
        for name, mode in modes:
            row = find_row(on_kind, "big", name)
            target("big copy on %s: %s / cp --reflink=always" % (kind, mode), row_ratio(row, reflink),
                   1.2, True)
            grown = max(r.grown for r in row.runs + [row.warm]) if row else None
            target("big copy on %s: %s, used space grown, %% of bytes" % (kind, mode),
                   None if grown is None else 100 * grown / infos["big"]["bytes"], 1.0, True, "")
    sizes = sorted(info["files"] for info in growth_infos.values())
    for name, mode in modes:
        by_size = {files: find_row(growth_rows, "many-%d" % files, name) for files in sizes}
        two = len(sizes) > 1
        first, last = (by_size[sizes[0]], by_size[sizes[-1]]) if two else (None, None)
        span = "at %d / at %d files" % (sizes[-1], sizes[0]) if two else "largest set / smallest"
        target("growth, %s: time a file %s" % (mode, span),
               per_file_us(last, growth_infos) / per_file_us(first, growth_infos) if first and last else None,
               1.2, True)
        for files, row in by_size.items():
            target("growth, %s: peak memory at %d files, MiB" % (mode, files),
                   peak_mib(row) if row else None, MEMORY_BASE_MIB + MEMORY_A_FILE * files / 2**20, True, "")
    return checks.results

# The Windows engine's growth under Wine

WINE_GROWTH_FILES = (2000, 10000, 40000)

# The "many" jobs under Wine before the queue's list control was told never
# to redraw: the reference of the target "the whole job at most 0.7 x as
# long". Best measured in the same run, round by round with the rest, by a
# driver built from the earlier engine (--wine-before-driver); failing that,
# these figures of the README's "Last figures" (medians of 3, the driver's
# own time), which hold only for that machine (--wine-before-copy and
# --wine-before-move give another's).
WINE_MANY_BEFORE = {"copy": 56.012, "move": 43.307}
WINE_BEFORE_ROWS = {"copy": "Windows engine before (Wine)", "move": "Windows engine --move before (Wine)"}

DRIVER_LINE = re.compile(r"filed (\d+) left (\d+) seconds ([0-9.]+) scan ([0-9.]+)"
                         r" inserts (\d+) at-2000-us ([0-9.]+) last-us ([0-9.]+)")


def prepare_growth_corpora(root):
    infos = {}
    for files in WINE_GROWTH_FILES:
        subprocess.run([sys.executable, make_corpus.__file__, root, "--only", "many",
                        "--many-files", str(files)], check=True)
        with open(os.path.join(root, make_corpus.many_name(files) + ".json")) as handle:
            infos[files] = json.load(handle)
    return infos


def measure_wine_growth(driver, wine, corpus_root, work, runs):
    """The copy job on sets of 2,000 to 40,000 files, each run followed by
    the driver's insert probe: the time a file takes, and the time one
    append to the queue takes when the queue holds about that many."""
    print("\nWindows engine under Wine, growth: %s files, %d run(s) each"
          % (", ".join("%d" % n for n in WINE_GROWTH_FILES), runs), flush=True)
    output = os.path.join(work, "out")
    points = []
    for files in WINE_GROWTH_FILES:
        source = os.path.join(corpus_root, make_corpus.many_name(files))
        samples = []
        for _ in range(runs):
            remove(output)
            os.sync()
            done = run_timed(["wine", driver, "--probe-inserts", wine.path(source), wine.path(output)],
                             work, env=wine.env, capture=True)
            match = DRIVER_LINE.search(done.stdout)
            if match:
                samples.append([float(match.group(g)) for g in (1, 2, 3, 4, 6, 7)])
        remove(output)
        os.sync()
        if not samples:
            print("  %d files: the driver gave no figures" % files)
            continue
        filed, left, seconds, scan, early_us, last_us = [statistics.median(c) for c in zip(*samples)]
        points.append({"files": files, "filed": int(filed), "left": int(left), "seconds": seconds,
                       "scan": scan, "insert_at_2000_us": early_us, "insert_last_us": last_us})
        print("  %d files done" % files, flush=True)
    return points


def print_wine_growth(points):
    if not points:
        return
    print("\nWindows engine under Wine, copy job (the driver's own time; medians)")
    header = "%8s %9s %10s %13s %17s %17s" % ("files", "job s", "ms a file", "scan us/file",
                                             "insert us @2,000", "insert us @files")
    print(header + "\n" + "-" * len(header))
    for point in points:
        print("%8d %9.2f %10.3f %13.1f %17.1f %17.1f" % (
            point["files"], point["seconds"], point["seconds"] / point["files"] * 1e3,
            point["scan"] / point["files"] * 1e6, point["insert_at_2000_us"], point["insert_last_us"]))
    print("insert us: one append to the queue from the worker, the mean of the 500 appends that bring")
    print("the insert probe's queue to 2,000 entries and of its last 500, in the same run.")
    first, last = points[0], points[-1]
    print("from %d to %d files: time a file %.2f x; time an insert, run against run, %.2f x" % (
        first["files"], last["files"],
        (last["seconds"] / last["files"]) / (first["seconds"] / first["files"]),
        last["insert_last_us"] / first["insert_last_us"]))


# ----------------------------------------------------------------------------
# Output

def machine_text(work):
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    fs = subprocess.run(["df", "--output=fstype", work], capture_output=True, text=True).stdout.split()[-1:]
    fs = fs[0] if fs else ""
    return "%s, %d CPUs, %.0f GiB RAM, Linux %s, %s file system" % (
        cpu, os.cpu_count(), memory, platform.release(), fs or "unknown")


def ratio_base(rows, row):
    for other in rows:
        if other.corpus == row.corpus and other.job == row.job and other.name.startswith("vellorin-sort"):
            return other.median()
    return None


def print_table(all_rows, infos):
    header = "%-5s %-4s %-30s %8s %8s %8s %9s %8s %8s %7s" % (
        "set", "job", "program", "median s", "min s", "max s", "files/s", "MB/s", "peak MiB",
        "ratio")
    print("\n" + header + "\n" + "-" * len(header))
    for row in all_rows:
        if not row.runs:
            continue
        info = infos[row.corpus]
        seconds = [r.seconds for r in row.runs]
        median = row.median()
        base = ratio_base(all_rows, row)
        rate = info["bytes"] / 1e6 / median if row.job == "copy" else None
        peaks = [r.peak_kib for r in row.runs if r.peak_kib]
        # Under Wine the figure would be the loader's, not the engine's.
        peak = "%.1f" % (max(peaks) / 1024) if peaks and not row.wine else "-"
        print("%-5s %-4s %-30s %8.3f %8.3f %8.3f %9.0f %8s %8s %7s" % (
            row.corpus, row.job, row.name, median, min(seconds), max(seconds),
            info["files"] / median, "%.0f" % rate if rate else "-", peak,
            "%.2f" % (median / base) if base else "-"))
    print("ratio: the row's median over vellorin-sort's median in the same job on the same set.")
    wine_rows = [r for r in all_rows if r.wine and r.runs]
    for row in wine_rows:
        print("%s: the job's own time inside the driver; with Wine's start the process took %.2f s (median)."
              % (row.name, statistics.median(r.wall for r in row.runs)))


def find_row(rows, corpus, name):
    for row in rows:
        if row.corpus == corpus and row.name == name and row.runs:
            return row
    return None


def row_ratio(first, second):
    """Of the medians, and of the fastest runs as a second opinion."""
    if not (first and second and first.runs and second.runs):
        return None
    fastest = min(r.seconds for r in first.runs) / min(r.seconds for r in second.runs)
    return first.median() / second.median(), fastest


class TargetList:
    """Prints each target with its figure and met or missed, and keeps them
    for last-run.json."""

    def __init__(self, rows):
        self.rows = rows
        self.results = []

    def ratio(self, corpus, a, b):
        """Row a's time over row b's, both on one set."""
        return row_ratio(find_row(self.rows, corpus, a), find_row(self.rows, corpus, b))

    def target(self, text, value, limit, at_most, unit="x"):
        if value is None:
            print("  %-58s not measured" % text)
            return
        value, fastest = value if isinstance(value, tuple) else (value, None)
        met = value <= limit if at_most else value >= limit
        aside = "  (fastest runs: %.2f%s)" % (fastest, unit) if fastest else ""
        print("  %-58s %7.2f%s  %s %.2f%s: %s%s" % (text, value, unit, "at most" if at_most else "at least",
                                                  limit, unit, "met" if met else "MISSED", aside))
        self.results.append({"target": text, "value": round(value, 3), "limit": limit, "met": met,
                             "fastest_runs": round(fastest, 3) if fastest else None})


def print_targets(rows, infos, syscalls, growth=(), wine_before=None):
    print("\nTargets")
    checks = TargetList(rows)
    results = checks.results
    target, ratio = checks.target, checks.ratio
    target("big copy: vellorin-sort time / cp -r time", ratio("big", "vellorin-sort", "cp -r"), 1.0, True)
    target("many copy: vellorin-sort time / cp -r time", ratio("many", "vellorin-sort", "cp -r"), 1.5, True)
    target("many copy: python sorter time / vellorin-sort time",
           ratio("many", "python sorter", "vellorin-sort"), 2.0, False)
    target("many move: python sorter time / vellorin-sort time",
           ratio("many", "python sorter --move", "vellorin-sort --move"), 1.7, False)
    target("many move: vellorin-sort time / find -exec mv -n -t time",
           ratio("many", "vellorin-sort --move", "find -exec mv -n -t"), 1.5, True)
    for corpus, report in syscalls.items():
        tag = report["per_file"]["tag"]
        target("%s: system calls a tag read" % corpus, sum(tag.values()), 5, True, "")
        target("%s: largest read of a tag read, bytes" % corpus, report["largest_tag_read"], 4096, True, "")
    target("many copy: %s time / the default's" % ALBUM_ROW[len("vellorin-sort "):],
           ratio("many", ALBUM_ROW, "vellorin-sort --tags=all"), 1.2, True)
    copy = find_row(rows, "many", "vellorin-sort")
    peaks = [r.peak_kib for r in copy.runs + [copy.warm] if r.peak_kib] if copy else []
    limit = (16 * 2**20 + 300 * infos["many"]["files"]) / 2**20 if "many" in infos else 0
    target("many copy: vellorin-sort peak memory, MiB", max(peaks) / 1024 if peaks else None,
           limit, True, "")
    # Both inserts of one run, so the machine's drift between runs stays out.
    largest = max(growth, key=lambda point: point["files"], default=None)
    if largest and largest["insert_at_2000_us"] > 0:
        target("Wine: time an insert at %d files / at 2000" % largest["files"],
               largest["insert_last_us"] / largest["insert_at_2000_us"], 1.5, True)
    for job, name in (("copy", "Windows engine (Wine)"), ("move", "Windows engine --move (Wine)")):
        row = find_row(rows, "many", name)
        before_row = find_row(rows, "many", WINE_BEFORE_ROWS[job])
        if row and before_row:
            target("Wine many %s: time / the earlier engine's, same run" % job,
                   ratio("many", name, WINE_BEFORE_ROWS[job]), 0.7, True)
        elif row and (wine_before or {}).get(job):
            target("Wine many %s: time / %.1f s before (given)" % (job, wine_before[job]),
                   row.median() / wine_before[job], 0.7, True)
    print("\nWhat reading every tag costs (ratios of the medians; no target)")
    for text, a, b in (
            ("many copy: --tags=all time / --tags=id3v1 time", "vellorin-sort --tags=all", "vellorin-sort"),
            ("many copy, --jobs 1: --tags=all time / --tags=id3v1 time", "vellorin-sort --tags=all --jobs 1",
             "vellorin-sort --jobs 1"),
            ("many copy: python sorter time / --tags=all time", "python sorter", "vellorin-sort --tags=all"),
            ("many scan: --tags=all time / --tags=id3v1 time", "vellorin-sort --dry-run --tags=all",
             "vellorin-sort --dry-run")):
        value = ratio("many", a, b)
        print("  %-58s %s" % (text, "%7.2fx  (fastest runs: %.2fx)" % value if value else "not measured"))
    return results


def print_syscalls(syscalls, options):
    if not syscalls:
        return
    print("\nSystem calls per file, vellorin-sort%s --jobs 1's copy job (strace -f, the worker thread)"
          % options)
    for corpus, report in syscalls.items():
        per = report["per_file"]
        print("  %s (%d files):" % (corpus, report["files"]))
        for phase, title in (("tag", "tag read"), ("filing", "copy and filing"), ("scan", "scan")):
            print("    %-16s %6.2f  %s" % (title, sum(per[phase].values()), describe_calls(per[phase])))
        print("    largest read in a tag read: %d bytes" % report["largest_tag_read"])


# ----------------------------------------------------------------------------

def prepare_corpora(root, only):
    """Writes the corpora; scales "big" down when the disk is short."""
    os.makedirs(root, exist_ok=True)
    big_files = 400
    if only in (None, "big"):
        record = os.path.join(root, "big.json")
        existing = 0
        try:
            with open(record) as handle:
                existing = json.load(handle).get("bytes", 0)
        except (OSError, ValueError):
            pass
        free = shutil.disk_usage(root).free
        # The corpus and one copy of it at a time, and room to spare.
        room = free + existing - DISK_MARGIN
        big_files = max(0, min(400, int(room // (2 * BIG_FILE_BYTES))))
        if big_files < 400:
            print("big corpus scaled down to %d files: %.1f GB free on %s" % (big_files, free / 1e9, root))
    for kind in ("big", "many"):
        if only and kind != only:
            continue
        if kind == "big" and big_files < 20:
            print("big corpus skipped: not enough free disk")
            continue
        subprocess.run([sys.executable, make_corpus.__file__, root, "--only", kind,
                        "--big-files", str(big_files)], check=True)
    infos = {}
    for kind in ("big", "many"):
        if only and kind != only:
            continue
        try:
            with open(os.path.join(root, kind + ".json")) as handle:
                infos[kind] = json.load(handle)
        except OSError:
            pass
    return infos


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sort", required=True, help="the vellorin-sort program")
    parser.add_argument("--driver", help="sort_driver.exe, for the Windows engine under Wine")
    parser.add_argument("--work", default=os.path.join(HERE, "out"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--wine-runs", type=int, default=3)
    parser.add_argument("--wine-growth-runs", type=int, default=1,
                        help="runs of each Wine growth row (0: none)")
    parser.add_argument("--wine-before-driver",
                        help="sort_driver.exe built from the earlier engine, timed beside the current one")
    parser.add_argument("--wine-before-copy", type=float, default=WINE_MANY_BEFORE["copy"],
                        help="seconds of the Wine 'many' copy before, on this machine")
    parser.add_argument("--wine-before-move", type=float, default=WINE_MANY_BEFORE["move"],
                        help="seconds of the Wine 'many' move before, on this machine")
    parser.add_argument("--xcopy-files", default=XCOPY_FILES,
                        help="tree sizes of the Windows job against Wine's xcopy, or none (%s)" % XCOPY_FILES)
    parser.add_argument("--only", choices=("big", "many", "xcopy"),
                        help="one corpus, or (xcopy) the Windows job against Wine's xcopy alone")
    parser.add_argument("--no-syscalls", action="store_true")
    parser.add_argument("--floor", help="floor_sort (bench/floor_sort.c), the same-safety floor")
    parser.add_argument("--no-sweep", action="store_true",
                        help="the job and the floor by the default count and one alone, not by 1, 2, 4, 8, 15")
    parser.add_argument("--no-btrfs", action="store_true",
                        help="leave out the big copy on btrfs and XFS")
    parser.add_argument("--growth-files", default=GROWTH_FILES,
                        help="sizes of the growth table, comma-separated, or none (%s)" % GROWTH_FILES)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    corpus_root = os.path.join(work, "corpus")
    scratch = os.path.join(work, "run")
    os.makedirs(scratch, exist_ok=True)
    print("machine: " + machine_text(work))
    infos = prepare_corpora(corpus_root, args.only)

    wine = None
    xcopy_only = args.only == "xcopy"
    if args.driver and ("many" in infos or xcopy_only):
        if shutil.which("wine") and os.path.exists(args.driver):
            print("Wine: preparing a fresh prefix...", flush=True)
            wine = WineSession()
        else:
            print("Wine rows skipped: no wine, or no driver at %s" % args.driver)
    elif "many" in infos:
        print("Wine rows skipped: no Windows driver built (see bench/README.md)")

    all_rows = []
    shared_rows, growth_rows, growth_infos = {}, [], {}
    syscalls = {}
    syscalls_all = {}   # --tags=all: shown beside, held to no target
    flushes = {}        # the flush calls of the default copy job
    growth = []
    xcopy = []
    try:
        for corpus in ("big", "many"):
            if corpus not in infos:
                continue
            rows = make_rows(corpus, os.path.abspath(args.sort), args.driver and os.path.abspath(args.driver),
                             wine, args.wine_before_driver and os.path.abspath(args.wine_before_driver),
                             args.floor and os.path.abspath(args.floor), not args.no_sweep)
            measure(corpus, rows, corpus_root, scratch, args.runs, args.wine_runs, infos[corpus])
            all_rows += rows
            if not args.no_syscalls:
                if shutil.which("strace"):
                    syscalls[corpus] = syscall_report(os.path.abspath(args.sort), corpus_root, scratch, corpus)
                    flushes[corpus] = flush_report(os.path.abspath(args.sort), corpus_root, scratch, corpus)
                    if corpus == "many":
                        syscalls_all[corpus] = syscall_report(os.path.abspath(args.sort), corpus_root,
                                                              scratch, corpus, tags="all")
                else:
                    print("system call counts skipped: strace is not installed")
        sort = os.path.abspath(args.sort)
        if "big" in infos and not args.no_btrfs:
            for kind in ("btrfs", "xfs"):
                shared_rows[kind] = measure_shared_blocks(sort, corpus_root, scratch, args.runs,
                                                          infos["big"], kind)
        if args.only not in ("big", "xcopy") and args.growth_files != "none":
            sizes = [int(n) for n in args.growth_files.split(",") if n]
            growth_rows, growth_infos = measure_growth(sort, corpus_root, scratch, args.runs, sizes)
        if wine and args.wine_growth_runs > 0 and not xcopy_only:
            prepare_growth_corpora(corpus_root)
            growth = measure_wine_growth(os.path.abspath(args.driver), wine, corpus_root, scratch,
                                         args.wine_growth_runs)
        if wine and args.xcopy_files != "none":
            xcopy = measure_xcopy(os.path.abspath(args.driver), wine, corpus_root, scratch,
                                  args.wine_runs, [int(n) for n in args.xcopy_files.split(",") if n],
                                  args.wine_before_driver and os.path.abspath(args.wine_before_driver))
    finally:
        if wine:
            wine.close()
        remove(scratch)

    targets, worker_targets, floor_targets = [], [], []
    if xcopy_only:   # the other tables would be empty
        print_xcopy(xcopy)
    else:
        print_table(all_rows, infos)
        print_syscalls(syscalls, "")
        for corpus, counts in flushes.items():
            print("Flushes of the default copy job, %s (%d files): %s" % (
                corpus, infos[corpus]["files"],
                ", ".join("%s %d" % (name, counts.get(name, 0)) for name in FLUSHES)))
        print_syscalls(syscalls_all, " --tags=all")
        print_wine_growth(growth)
        targets = print_targets(all_rows, infos, syscalls, growth,
                                {"copy": args.wine_before_copy, "move": args.wine_before_move})
        print_xcopy(xcopy)
        for kind, rows in shared_rows.items():
            print_shared_blocks(rows, all_rows, infos.get("big"), kind)
        print_growth(growth_rows, growth_infos)
        worker_targets = print_worker_targets(all_rows, infos, shared_rows, growth_rows, growth_infos,
                                              syscalls)
        floor_targets = print_floor(all_rows, infos)

    summary = {
        "machine": machine_text(work),
        "date": time.strftime("%Y-%m-%d %H:%M"),
        "rows": [{"set": r.corpus, "job": r.job, "program": r.name, "check": r.check,
                  "seconds": [round(x.seconds, 4) for x in r.runs]} for r in all_rows],
        "syscalls": syscalls,
        "syscalls_tags_all": syscalls_all,
        "wine_growth": growth,
        "xcopy": xcopy,
        "targets": targets,
        "worker_rows": [{"set": r.corpus, "job": r.job, "program": r.name, "check": r.check,
                         "seconds": [round(x.seconds, 4) for x in r.runs],
                         "peak_mib": peak_mib(r) and round(peak_mib(r), 2),
                         "grown": [x.grown for x in r.runs] if hasattr(r.runs[0], "grown") else None}
                        for r in sum((rows or [] for rows in shared_rows.values()), []) + growth_rows],
        "worker_targets": worker_targets,
        "floor_targets": floor_targets,
    }
    with open(os.path.join(work, "last-run.json"), "w") as out:
        json.dump(summary, out, indent=1)
    print("\nfigures written to %s" % os.path.join(work, "last-run.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
