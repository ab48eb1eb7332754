"""Holds a vellorin-sort job at a known point for the tests, whatever the
machine's speed: the preloaded shim (hold_open.c) makes the program wait, as
it opens a path that ends in a given name, on a FIFO of the hold's own, and
marks that moment with a file. Release opens the FIFO's other end and keeps
it open, so later opens of that name pass at once."""

import os
import subprocess
import time


class HeldJob:
    def __init__(self, command, shim, folder, name):
        """Starts `command` held at its open of a path ending in `name`;
        `folder` is a fresh folder for the FIFO and the mark."""
        os.makedirs(folder)
        self.fifo = os.path.join(folder, 'hold.fifo')
        self.mark = os.path.join(folder, 'hold.mark')
        os.mkfifo(self.fifo)
        self.writer = None
        env = dict(os.environ, LD_PRELOAD=shim, VELLORIN_HOLD_NAME=name,
                   VELLORIN_HOLD_FIFO=self.fifo, VELLORIN_HOLD_MARK=self.mark)
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def wait_held(self, timeout=60):
        """True once the job waits at its hold; False when it ended first or
        did not get there in `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.mark):
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.005)
        return True

    def release(self):
        self.writer = os.open(self.fifo, os.O_WRONLY)

    def finish(self):
        """Waits for the end; returns (exit code, standard output, standard error)."""
        out, err = self.process.communicate()
        if self.writer is not None:
            os.close(self.writer)
        return self.process.returncode, out, err
