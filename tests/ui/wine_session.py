"""A private X display and Wine desktop for driving Vellorin.exe with real
input: xdotool for keys and clicks, the probe program for reading the
windows back, ImageMagick for screenshots."""
import os
import shutil
import subprocess
import tempfile
import time

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def windows_path(path):
    """Wine shows the Linux root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unescape(text):
    """The probe program writes line feeds, tabs and backslashes escaped."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def wait_until(probe, what, timeout=20.0, interval=0.05):
    """Polls `probe` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(interval)


class Window:
    def __init__(self, fields):
        self.hwnd = fields[0]
        self.pid = int(fields[1])
        self.visible = fields[3] == "1"
        self.enabled = fields[4] == "1"
        self.owner = fields[5]
        self.rect = tuple(int(v) for v in fields[6].split())
        self.cls = fields[7]
        self.caption = unescape(fields[8]) if len(fields) > 8 else ""


class Control:
    def __init__(self, fields):
        self.id = int(fields[0])
        self.cls = fields[1]
        self.style = int(fields[2], 16)
        self.ex_style = int(fields[3], 16)
        self.client_rect = tuple(int(v) for v in fields[4].split())
        self.screen_rect = tuple(int(v) for v in fields[5].split())
        self.text = unescape(fields[6]) if len(fields) > 6 else ""

    @property
    def centre(self):
        left, top, right, bottom = self.screen_rect
        return (left + right) // 2, (top + bottom) // 2


class Screen:
    def __init__(self, raw):
        self.raw = raw

    def pixel(self, x, y):
        at = (y * SCREEN_WIDTH + x) * 3
        return tuple(self.raw[at:at + 3])

    def area(self, rect):
        left, top, right, bottom = rect
        return [[self.pixel(x, y) for x in range(left, right)] for y in range(top, bottom)]


class Program:
    """One run of the program, started through the probe program so
    that its exit code comes back."""

    def __init__(self, session, process):
        self.session = session
        self.process = process
        line = process.stdout.readline().strip().split("\t")
        check(line[0] == "pid", "the program did not start: %r" % line)
        self.pid = int(line[1])

    def exit_code(self, timeout=20.0):
        try:
            out, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the program did not end")
        for line in out.splitlines():
            fields = line.split("\t")
            if fields[0] == "exit":
                return int(fields[1])
        raise TestFailure("no exit code")

    def running(self):
        return self.process.poll() is None

    def end(self):
        if self.running():
            self.session.probe("end", str(self.pid), check_result=False)
            try:
                self.process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def window(self, caption):
        """The visible top-level window of this program with that caption."""
        for window in self.session.windows():
            if window.pid == self.pid and window.visible and window.caption == caption:
                return window
        return None

    def owned_by(self, owner):
        """The visible windows of this program owned by `owner`."""
        return [w for w in self.session.windows()
                if w.pid == self.pid and w.visible and w.owner == owner.hwnd]

    def wait_window(self, caption, timeout=20.0):
        return wait_until(lambda: self.window(caption), 'the "%s" window' % caption, timeout)

    def wait_gone(self, caption, timeout=20.0):
        wait_until(lambda: self.window(caption) is None,
                   'the "%s" window to close' % caption, timeout)


def wine_environment(temporary):
    """Quiet Wine in the prefix the environment names, or in a new one made in
    `temporary`; returns the environment and whether the prefix is our own."""
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    # Wine reads Linux file names in the locale's character set.
    env.setdefault("LC_ALL", "C.UTF-8")
    if env.get("WINEPREFIX"):
        return env, False
    env["WINEPREFIX"] = os.path.join(temporary, "prefix")
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=180)
    subprocess.run(["wineserver", "-w"], env=env, timeout=180)
    return env, True


def end_own_prefix(env):
    subprocess.run(["wineserver", "-k"], env=env, timeout=60)


class Session:
    def __init__(self, program, probe_program, temporary, env):
        self.program_path = windows_path(program)
        self.probe_program = probe_program
        self.temporary = temporary
        self.desktop = "vellorin-ui-%d" % os.getpid()
        self.xvfb = None
        self.holder = None
        self.env = dict(env)
        self._use_wine_fonts()
        try:
            self._start_display()
            self._start_desktop()
        except BaseException:
            self.close()
            raise

    # Wine's own Tahoma and Marlett, when installed, give the dialog font and
    # the caption buttons their usual look; Wine finds them through fontconfig.
    def _use_wine_fonts(self):
        if not os.path.isdir("/usr/share/wine/fonts"):
            return
        config = os.path.join(self.temporary, "fonts.conf")
        with open(config, "w") as out:
            out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                      '<fontconfig>\n'
                      '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>\n'
                      '  <dir>/usr/share/wine/fonts</dir>\n'
                      '</fontconfig>\n')
        self.env["FONTCONFIG_FILE"] = config

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_desktop(self):
        # Wine's own desktop window draws the frames and captions; a holder
        # program keeps it open between the program's runs.
        self.stop_file = os.path.join(self.temporary, "desktop-done")
        self.holder = subprocess.Popen(
            ["wine", "explorer", "/desktop=%s,%dx%d" % (self.desktop, SCREEN_WIDTH, SCREEN_HEIGHT),
             windows_path(self.probe_program), "-", "hold", windows_path(self.stop_file)],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.probe("windows", check_result=False) is not None,
                   "the Wine desktop", timeout=120, interval=0.2)
        # Keys go to the window under the pointer.
        self.xdotool("mousemove", str(SCREEN_WIDTH // 2), str(SCREEN_HEIGHT // 2))

    def close(self):
        if self.holder:
            with open(self.stop_file, "w"):
                pass
            try:
                self.holder.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.holder.kill()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=10)

    # Reading the windows back

    def probe(self, *arguments, check_result=True):
        """The probe program's lines, split at tabs; None when it failed."""
        result = subprocess.run(["wine", self.probe_program, self.desktop] + list(arguments),
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                encoding="cp1252", errors="replace", timeout=60)
        if result.returncode != 0:
            if check_result:
                raise TestFailure("probe %s failed (%d)" % (arguments[0], result.returncode))
            return None
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def windows(self):
        return [Window(fields) for fields in self.probe("windows")]

    def controls(self, window):
        """The header (client width, height, screen origin) and the controls in Z order."""
        lines = self.probe("controls", window.hwnd)
        width, height = (int(v) for v in lines[0][1].split())
        x, y = (int(v) for v in lines[0][2].split())
        return (width, height, x, y), [Control(fields) for fields in lines[1:]]

    def control(self, window, control_id):
        for control in self.controls(window)[1]:
            if control.id == control_id:
                return control
        raise TestFailure("no control %d" % control_id)

    def focus_id(self, window):
        lines = self.probe("focus", window.hwnd)
        return int(lines[0][2])

    def default_id(self, window):
        return int(self.probe("defid", window.hwnd)[0][1])

    def checked(self, window, control_id):
        control = self.control(window, control_id)
        hwnd = self._child_hwnd(window, control)
        return int(self.probe("check", hwnd)[0][1])

    def queue_count(self, window, control_id):
        return int(self.probe("count", self._child_hwnd(window, self.control(window, control_id)))[0][1])

    def _child_hwnd(self, window, control):
        lines = self.probe("child", window.hwnd, str(control.id))
        return lines[0][1]

    def close_box(self, window):
        x, y = (int(v) for v in self.probe("closebox", window.hwnd)[0][1].split())
        return x, y

    # Real input

    def xdotool(self, *arguments):
        subprocess.run(["xdotool"] + list(arguments), env=self.env, check=True, timeout=60)

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "8", text)

    def click(self, point):
        self.xdotool("mousemove", str(point[0]), str(point[1]), "click", "1")

    # Screens

    def screenshot(self, path):
        """Saves the screen once it has stopped changing, so windows that are
        still painting show whole."""
        previous, deadline = None, time.monotonic() + 5
        while True:
            raw = self.screen().raw
            if raw == previous or time.monotonic() > deadline:
                break
            previous = raw
            time.sleep(0.1)
        subprocess.run(["convert", "-size", "%dx%d" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-depth", "8",
                        "rgb:-", path], input=raw, check=True, timeout=60)

    def screen(self):
        """The screen as it is now."""
        raw = subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                              "-depth", "8", "rgb:-"],
                             env=self.env, stdout=subprocess.PIPE, check=True, timeout=60).stdout
        return Screen(raw)

    def launch(self):
        process = subprocess.Popen(["wine", self.probe_program, self.desktop, "launch", self.program_path],
                                   env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, encoding="cp1252",
                                   errors="replace")
        return Program(self, process)


def make_temporary():
    return tempfile.mkdtemp(prefix="vellorin-ui.")


def remove_temporary(path):
    shutil.rmtree(path, ignore_errors=True)
