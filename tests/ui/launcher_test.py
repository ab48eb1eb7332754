#!/usr/bin/env python3
"""Starts scripts/run-vellorin.sh twice in a row without a display, as a user
would, and closes the program with a real Esc each time. Afterwards no Xvfb
it started is left, and the second start ran no apt-get (a stand-in on PATH
records every call) and built nothing. A third start, with a display, puts
the program on that display.

    launcher_test.py --launcher run-vellorin.sh --probe vellorin_probe.exe
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_session import (TestFailure, check, end_own_prefix, make_temporary,  # noqa: E402
                          remove_temporary, wait_until, wine_environment)

MAIN_CAPTION = "Vellorin Beta"
DESKTOP = "Vellorin"   # the launcher's Wine desktop


def make_stand_ins(folder, log):
    """apt-get, apt and sudo that only note that they were called."""
    os.makedirs(folder)
    for name in ("apt-get", "apt", "sudo"):
        path = os.path.join(folder, name)
        with open(path, "w") as out:
            out.write('#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' % (name, log))
        os.chmod(path, 0o755)


class Output:
    """The launcher's output, read as it comes."""

    def __init__(self, process):
        self.lines = []
        self.thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self.thread.start()

    def _read(self, process):
        for line in process.stdout:
            self.lines.append(line.rstrip("\n"))

    def display(self):
        for line in self.lines:
            found = re.search(r"virtual display (:\d+) \(Xvfb, process (\d+)\)", line)
            if found:
                return found.group(1), int(found.group(2))
        return None


def program_shown(probe, env):
    result = subprocess.run(["wine", probe, DESKTOP, "windows"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, encoding="cp1252", errors="replace",
                            timeout=60)
    return result.returncode == 0 and any(
        line.split("\t")[8:9] == [MAIN_CAPTION] and line.split("\t")[3] == "1"
        for line in result.stdout.splitlines())


def xvfb_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().split(")")[-1].split()[0] != "Z"


def start_once(launcher, probe, env):
    """One start: the program comes up on its own desktop and ends by Esc.
    Returns the launcher's output lines."""
    process = subprocess.Popen(["bash", launcher], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")
    output = Output(process)
    try:
        display, xvfb = wait_until(output.display, "the launcher's Xvfb", timeout=300, interval=0.2)
        shown_env = dict(env, DISPLAY=display)
        wait_until(lambda: program_shown(probe, shown_env), "the main window", timeout=180,
                   interval=0.5)
        # Keys go to the window under the pointer, the program's main window.
        subprocess.run(["xdotool", "mousemove", "512", "384", "key", "Escape"], env=shown_env,
                       check=True, timeout=60)
        try:
            code = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise TestFailure("the launcher did not end with the program")
    finally:
        stop_launcher(process, output)
    check(code == 0, "the launcher ended with %d:\n%s" % (code, "\n".join(output.lines)))
    check(not xvfb_alive(xvfb), "the launcher left its Xvfb (process %d) running" % xvfb)
    check(not os.path.exists("/tmp/.X11-unix/X" + display[1:]),
          "the display %s is still there" % display)
    return output.lines


def stop_launcher(process, output):
    """Ends the launcher if it still runs, and reads its output to the end."""
    if process.poll() is None:
        process.kill()
        process.wait()
    output.thread.join(timeout=10)


def start_on_display(launcher, env):
    """With a display, the program opens on it as a window of its own."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        shown_env = dict(env, DISPLAY=":" + pipe.readline().strip())
    try:
        process = subprocess.Popen(["bash", launcher], env=shown_env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")
        output = Output(process)

        def main_window():
            # Only a window that is shown can take the focus: one found as
            # it is created, before it is mapped, refuses it (BadMatch).
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^%s$" % MAIN_CAPTION],
                                   env=shown_env, stdout=subprocess.PIPE, encoding="utf-8")
            return found.stdout.split()

        try:
            window = wait_until(main_window, "the main window on the display", timeout=180,
                                interval=0.5)[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"],
                           env=shown_env, check=True, timeout=60)
            code = process.wait(timeout=60)
        finally:
            stop_launcher(process, output)
        check(code == 0, "the launcher ended with %d:\n%s" % (code, "\n".join(output.lines)))
        check(output.display() is None, "the launcher started an Xvfb beside the display")
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--probe", required=True)
    arguments = parser.parse_args()
    temporary = make_temporary()
    env, own_prefix = wine_environment(temporary)
    try:
        log = os.path.join(temporary, "package-calls.log")
        stand_ins = os.path.join(temporary, "bin")
        make_stand_ins(stand_ins, log)
        env["PATH"] = stand_ins + os.pathsep + env["PATH"]
        env.pop("DISPLAY", None)
        for start in ("first", "second"):
            if os.path.exists(log):
                os.remove(log)
            lines = start_once(arguments.launcher, arguments.probe, env)
            calls = open(log).read() if os.path.exists(log) else ""
            print("%s start: %d lines of output, package calls: %r" % (start, len(lines), calls))
        check(calls == "", "the second start called: " + calls)
        check(not any("Linking" in line or "Building" in line for line in lines),
              "the second start built again:\n" + "\n".join(lines))
        start_on_display(arguments.launcher, env)
        print("a start with a display: the program came up on it")
        print("PASS launcher")
        return 0
    except TestFailure as failure:
        print("FAIL launcher:", failure)
        return 1
    finally:
        if own_prefix:
            end_own_prefix(env)
        remove_temporary(temporary)


if __name__ == "__main__":
    sys.exit(main())
