"""End-to-end harness: the real explorer under its own Xvfb, driven by xdotool.

A test opens a Session, which starts an X server with a screen of exactly the
graphics mode's size (so the explorer's fullscreen window is the screen and
screen coordinates are the program's own), starts `kelvo` in a working
directory of the test's choice, and gives helpers to press keys, drag the
mouse, take screenshots and compare regions with what the core renders
(`kelvo_e2e_expect`). Every wait polls something observable, with a time-out.

Environment: KELVO_BIN (the explorer), KELVO_EXPECT (the expected-picture
helper), KELVO_SOURCE (the source tree); CTest sets all three.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import ctypes
import signal

KELVO_BIN = os.environ.get("KELVO_BIN", "")
KELVO_EXPECT = os.environ.get("KELVO_EXPECT", "")
KELVO_SOURCE = os.environ.get("KELVO_SOURCE", "")

ITAB = 20  # x of every status and progress line


def _die_with_parent():
    """In the child: ends it when the test process dies (a time-out kill
    would otherwise leave the X server and the explorer running)."""
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Failure(AssertionError):
    pass


def _remove_shared_memory_of(pids):
    """Removes the System V shared memory segments that these (ended)
    processes created and nobody holds any more. The X11 driver keeps the
    screen image in such a segment and frees it only when the program ends
    normally, so every explorer a test kills would leave 4 MB behind, and a
    long day of test runs fills the machine's memory."""
    if not pids:
        return
    try:
        table = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True, timeout=10).stdout
        held = subprocess.run(["ipcs", "-m"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return
    attached = {}
    for line in held.splitlines():
        f = line.split()
        if len(f) >= 6 and f[1].isdigit() and f[5].isdigit():
            attached[f[1]] = int(f[5])
    for line in table.splitlines():
        f = line.split()
        if len(f) >= 4 and f[0].isdigit() and f[2].isdigit() and int(f[2]) in pids \
                and attached.get(f[0], 1) == 0:
            subprocess.run(["ipcrm", "-m", f[0]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns a true value; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Image:
    """A raw 24-bit RGB picture."""

    def __init__(self, width, height, data):
        assert len(data) == width * height * 3, (width, height, len(data))
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, w, h):
        rows = []
        for yy in range(y, y + h):
            i = (yy * self.width + x) * 3
            rows.append(self.data[i:i + 3 * w])
        return Image(w, h, b"".join(rows))

    def differences(self, other):
        """Number of pixels that differ from an image of the same size."""
        assert (self.width, self.height) == (other.width, other.height)
        a, b = self.data, other.data
        if a == b:
            return 0
        return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])

    def find(self, sub):
        """(x, y) of the first place where sub appears, or None."""
        row0 = sub.data[:3 * sub.width]
        for y in range(self.height - sub.height + 1):
            line = self.data[3 * self.width * y:3 * self.width * (y + 1)]
            start = line.find(row0)
            while start >= 0:
                if start % 3 == 0:
                    x = start // 3
                    if self.crop(x, y, sub.width, sub.height).data == sub.data:
                        return (x, y)
                start = line.find(row0, start + 1)
        return None

    def recolour(self, mapping):
        """The picture with colours replaced by mapping (others kept)."""
        out = bytearray(self.data)
        for i in range(0, len(out), 3):
            c = tuple(out[i:i + 3])
            if c in mapping:
                out[i:i + 3] = bytes(mapping[c])
        return Image(self.width, self.height, bytes(out))

    def save_png(self, path):
        subprocess.run(["convert", "-size", "%dx%d" % (self.width, self.height),
                        "-depth", "8", "rgb:-", path], input=self.data, check=True)


def _expect_frame(mode, settings):
    with tempfile.NamedTemporaryFile(suffix=".raw") as out:
        args = [KELVO_EXPECT, mode] + ["%s=%r" % (k, v) if isinstance(v, float)
                                       else "%s=%s" % (k, v) for k, v in settings.items()]
        subprocess.run(args + [out.name], check=True)
        return open(out.name, "rb").read()


def expect_render(width_r=320, height_r=240, **settings):
    """The frame the core renders for the given fractal-state settings.

    Settings are state names (minx, formula, jul_save, c_re, ...); the start
    values apply to everything not given. The picture has the frame's size
    WIDTH_R x HEIGTH_R (the bitmap stretched as the explorer shows it)."""
    settings.setdefault("WIDTH_R", width_r)
    settings.setdefault("HEIGTH_R", height_r)
    data = _expect_frame("render", settings)
    return Image(settings["WIDTH_R"], settings["HEIGTH_R"], data)


def vga(r, g, b):
    """The screenshot colour of a palette entry given on the 0..63 scale
    (the library's 6-to-8-bit table: 4 v + v / 16)."""
    return tuple(4 * v + v // 16 for v in (r, g, b))


def expect_indices(width_r=320, height_r=240, **settings):
    """The same frame as expect_render, as colour indices: bytes, one a pixel, row by row."""
    settings.setdefault("WIDTH_R", width_r)
    settings.setdefault("HEIGTH_R", height_r)
    return _expect_frame("indices", settings)


def fold_colour_value(v):
    """The palette generators' folding of a value into 0..255 (period 512)."""
    return 255 - (v & 255) if (v & 511) >= 256 else v & 511


def mix_palette(starts=(73, 57, 86), steps=(2, 2, 3)):
    """The "Default Mix" palette as a screenshot shows it: 256 (r, g, b)."""
    pal = []
    for k in range(256):
        pal.append(vga(*(fold_colour_value(s + k * d) // 4 for s, d in zip(starts, steps))))
    pal[0] = (0, 0, 0)
    pal[255] = (255, 255, 255)
    return pal


def expect_text(text):
    """The text as the library's 8x8 font draws it in colour 255 on 0."""
    with tempfile.NamedTemporaryFile(suffix=".rgb") as out:
        subprocess.run([KELVO_EXPECT, "text", text, out.name], check=True)
        data = open(out.name, "rb").read()
    return Image(8 * len(text), 8, data)


def expect_picture(path):
    """A picture file as the screen shows it with its own palette."""
    with tempfile.NamedTemporaryFile(suffix=".rgb") as out:
        r = subprocess.run([KELVO_EXPECT, "picture", path, out.name], check=True,
                           capture_output=True, text=True)
        width, height = (int(v) for v in r.stdout.split())
        data = open(out.name, "rb").read()
    return Image(width, height, data)


# The library's alert boxes: dark grey text on white (GUI colours 7 and 0).
ALERT_TEXT = vga(16, 16, 16)
ALERT_BACK = (255, 255, 255)
STARTUP_ALERT = "Error reading PCX file 'StartUp.pcx'"


def closing_line(maxrow, percent=100, kr=4, kc=4, row=None, route=None):
    """The closing progress line of a render of maxrow rows; past doubles
    it names the route ("two-double", "perturbation")."""
    if row is None:
        row = 3
        while row < maxrow:
            row += 4
    done = "Complete" if route is None else "Complete, " + route
    return "%%=%d kr=%02d, kc=%02d, Row = %03d [%s]     " % (percent, kr, kc, row, done)


# The tail of the closing line of a stopped render, from the space before
# "kr": the left button leaves the pass counters at 05, Space and Esc at 06.
def stopped_tail(kr, row):
    return " kr=%02d, kc=%02d, Row = %03d [Stopped]      " % (kr, kr, row)


def shorten_middle(text, columns):
    """A long name as status lines and alerts show it: its start, "...",
    and its end (as long as the start or one longer), columns in all."""
    if len(text) <= columns:
        return text
    keep = columns - 3 if columns > 5 else 2
    head = keep // 2
    return text[:head] + "..." + text[len(text) - (keep - head):]


def status_columns(width=640):
    """Characters a status line holds on a screen this wide (from x 20 to the border)."""
    return (width - 1 - ITAB) // 8


QUIT_QUESTION = "Quit kelvo? Esc or Return: quit, any other key: stay"
NOTE_Y = 75  # the status line that holds notes and questions


class Session:
    """Xvfb + the explorer in a working directory.

    with Session() as s:           # 640x480 screen, fresh empty work dir
        s.accept_mode()            # Return in the graphics-mode selector
        s.wait_complete()          # closing line says [Complete]
        ...
    """

    def __init__(self, width=640, height=480, workdir=None, files=(), args=()):
        self.width = width
        self.height = height
        self.args = list(args)  # the explorer's command line
        self._own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="kelvo-e2e-")
        for f in files:
            shutil.copy(f, self.workdir)
        self.display = None
        self.xvfb = None
        self.proc = None
        self.env = None
        self.window = None
        self.shots = 0
        self.pointer = None  # where the harness last moved the pointer
        self._kelvo_pids = set()

    # -- life cycle -------------------------------------------------------
    def __enter__(self):
        self.start_x()
        self.start_kelvo()
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            try:
                path = os.path.join(tempfile.gettempdir(), "kelvo-e2e-failure-%d.png" % os.getpid())
                self.screenshot().save_png(path)
                sys.stderr.write("screenshot at failure: %s\n" % path)
            except Exception:  # noqa: BLE001 - best effort only
                pass
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.xvfb:
            self.xvfb.kill()
            self.xvfb.wait()
        _remove_shared_memory_of(self._kelvo_pids)
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        return False

    def start_x(self):
        # Xvfb picks a free display itself and writes its number to the pipe,
        # so parallel tests never race for one. -noreset: by default the
        # server resets when its last client leaves and drops a client that
        # connects meanwhile, so kelvo, started right after the probe below
        # has gone, would now and then fail to open the display.
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (self.width, self.height),
             "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(wfd,), preexec_fn=_die_with_parent)
        os.close(wfd)
        with os.fdopen(rfd) as r:
            number = r.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        wait_until(lambda: subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0,
                   10, "Xvfb on %s" % self.display)

    def start_kelvo(self):
        self.log = open(os.path.join(self.workdir, "kelvo-e2e.log"), "w")
        self.proc = subprocess.Popen([KELVO_BIN] + self.args, cwd=self.workdir, env=self.env,
                                     preexec_fn=_die_with_parent,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self._kelvo_pids.add(self.proc.pid)
        self.window = self._find_window()

    def _find_window(self):
        def find():
            self.check_running()
            r = subprocess.run(["xdotool", "search", "--name", "^kelvo$"], env=self.env,
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[-1] if ids else None
        return wait_until(find, 15, "the kelvo window")

    def window_geometry(self):
        """(x, y, width, height) of the explorer's window on the screen."""
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], env=self.env,
                           capture_output=True, text=True, check=True)
        g = dict(line.split("=", 1) for line in r.stdout.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def check_running(self):
        if self.proc.poll() is not None:
            self.log.flush()
            with open(self.log.name, errors="replace") as f:
                said = f.read().strip()
            raise Failure("kelvo ended with code %s%s" % (self.proc.returncode,
                                                          "; it said: " + said if said else ""))

    def focus(self):
        """Gives the program the keyboard focus, where that is needed.

        The fullscreen driver grabs the keyboard itself; a plain window (no
        window manager here) needs the focus set by hand."""
        self.check_running()
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^kelvo$"],
                           env=self.env, capture_output=True, text=True)
        for w in r.stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", w], env=self.env,
                           capture_output=True, timeout=5)

    def cpu_seconds(self):
        """User and system CPU time the explorer has used so far."""
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("kelvo did not end within %d s" % timeout)

    # -- input --------------------------------------------------------------
    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True)

    def key(self, name, hold=0.08):
        """Presses and releases a key; held long enough for a polling loop."""
        self.xdo("keydown", name)
        time.sleep(hold)
        self.xdo("keyup", name)

    def type_text(self, text):
        self.xdo("type", "--delay", 30, text)

    def move(self, x, y):
        if self.pointer is None:
            # The library can take the first motion as its starting point
            # and not move its pointer for it; on a busy machine it may take
            # the next one so too. Wait until the pointer's tip shows at
            # (x, y) (the 2 by 2 pixels there, which a pointer 8 pixels to
            # the left does not cover), moving off and back again if it
            # does not (it may be hidden, so a time-out is no failure).
            before = self.screenshot().crop(x, y, 2, 2).data
            for attempt in range(4):
                self.xdo("mousemove", x + (8 if x < 8 else -8), y)
                time.sleep(0.05 * (attempt + 1))
                self.xdo("mousemove", x, y)
                try:
                    wait_until(lambda: self.screenshot().crop(x, y, 2, 2).data != before, 1 + attempt,
                               "the first pointer motion")
                    break
                except Failure:
                    pass
            self.pointer = (x, y)
            time.sleep(0.05)
            return
        self.xdo("mousemove", x, y)
        self.pointer = (x, y)
        time.sleep(0.05)

    def button(self, number, hold=0.15):
        self.xdo("mousedown", number)
        time.sleep(hold)
        self.xdo("mouseup", number)

    def drag(self, x0, y0, x1, y1, steps=8):
        """Left-button drag from (x0, y0) to (x1, y1) in small steps."""
        self.move(x0, y0)
        self.xdo("mousedown", 1)
        time.sleep(0.15)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        time.sleep(0.15)
        self.xdo("mouseup", 1)
        time.sleep(0.1)

    def park_pointer(self):
        """Moves the software pointer off the frame and the texts."""
        x, y = self.width - 3, self.height // 2
        if self.pointer == (x, y):
            return
        before = self.screenshot().crop(x, y, 3, 16).data
        self.move(x, y)
        # The library draws its pointer from its own thread, 40 to 90 ms
        # after the motion: wait until it shows at the parking place (it
        # may be hidden, so a time-out is no failure).
        try:
            wait_until(lambda: self.screenshot().crop(x, y, 3, 16).data != before, 2, "the parked pointer")
        except Failure:
            pass

    # -- start-up -----------------------------------------------------------
    def wait_mode_selector(self):
        wait_until(lambda: self.region_has_text_box(), 10, "the graphics-mode selector")

    def region_has_text_box(self):
        self.check_running()
        # The selector is a white dialog in the middle of the screen.
        return self.screenshot().pixel(self.width // 2, self.height // 2 - 60) == (255, 255, 255)

    def accept_mode(self, dismiss_startup_alert=None):
        """Accepts the graphics-mode selector (autodetect at the screen's size).

        Without a StartUp.pcx in the work dir the explorer then reports that
        it cannot read it; that alert is answered too unless
        dismiss_startup_alert is False."""
        self.focus()
        self.wait_mode_selector()
        if (self.width, self.height) != (640, 480):
            # The selector proposes 640x480: pick the screen's size in its list.
            self.click_text("%dx%d" % (self.width, self.height))
        # On a loaded machine a key can be missed: press again while the
        # selector is still up.
        deadline = time.monotonic() + 15
        while True:
            self.key("Return")
            try:
                wait_until(lambda: not self.find_text("Graphics Mode", ALERT_TEXT, ALERT_BACK), 3,
                           "the mode selector to close", interval=0.1)
                break
            except Failure:
                if time.monotonic() > deadline:
                    raise
        if dismiss_startup_alert is None:
            dismiss_startup_alert = not os.path.exists(os.path.join(self.workdir, "StartUp.pcx"))
        if dismiss_startup_alert:
            self.wait_alert(STARTUP_ALERT)
            self.answer_alert(STARTUP_ALERT)

    def cancel_mode(self):
        self.focus()
        self.wait_mode_selector()
        self.key("Escape")

    # -- observation --------------------------------------------------------
    def screenshot(self):
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                           capture_output=True, check=True)
        return Image(self.width, self.height, r.stdout)

    def save_screenshot(self, name):
        """Keeps a screenshot in the work dir for a person to look at (also
        in the folder KELVO_E2E_SHOTS names, when set)."""
        path = os.path.join(self.workdir, name)
        self.screenshot().save_png(path)
        keep = os.environ.get("KELVO_E2E_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(path, os.path.join(keep, name))
        return path

    def find_text(self, text, fg=(255, 255, 255), bg=(0, 0, 0), shot=None):
        """(x, y) where the screen shows text in the library font, or None."""
        shot = shot or self.screenshot()
        want = expect_text(text)
        if (fg, bg) != ((255, 255, 255), (0, 0, 0)):
            want = want.recolour({(255, 255, 255): fg, (0, 0, 0): bg})
        return shot.find(want)

    def alert_shown(self, text, shot=None):
        return self.find_text(text, ALERT_TEXT, ALERT_BACK, shot) is not None

    def wait_alert(self, text, timeout=15):
        """Waits until an alert box shows the line text."""
        def shows():
            self.check_running()
            return self.alert_shown(text)
        wait_until(shows, timeout, "an alert saying %r" % text, interval=0.1)

    def answer_alert(self, text, timeout=15):
        """Answers the alert that shows text with Return; waits until it is gone."""
        deadline = time.monotonic() + timeout
        while True:
            self.key("Return")
            try:
                def gone():
                    self.check_running()
                    return not self.alert_shown(text)
                wait_until(gone, 3, "the alert %r to close" % text, interval=0.1)
                return
            except Failure:
                if time.monotonic() > deadline:
                    raise

    def wait_file_selector(self, timeout=15):
        """Waits for the library's file selector, which shows its path (in
        the work dir, where it opens) in the edit field."""
        tail = os.path.basename(os.path.realpath(self.workdir)) + "/"
        def shows():
            self.check_running()
            return self.find_text(tail, ALERT_TEXT, ALERT_BACK)
        wait_until(shows, timeout, "the file selector", interval=0.1)

    def click_text(self, text, button=1, fg=ALERT_TEXT, bg=ALERT_BACK, timeout=15):
        """Clicks the middle of a text shown in fg on bg (a menu entry, a button)."""
        def where():
            self.check_running()
            return self.find_text(text, fg, bg)
        x, y = wait_until(where, timeout, "the text %r" % text, interval=0.1)
        self.move(x + 4 * len(text), y + 4)
        self.button(button)

    def text_at(self, x, y, text, shot=None):
        """True when the screen shows text at (x, y) in the status font."""
        shot = shot or self.screenshot()
        want = expect_text(text)
        if x + want.width > shot.width:
            want = want.crop(0, 0, shot.width - x, 8)
        return shot.crop(x, y, want.width, 8).data == want.data

    def text_in_colours(self, x, y, text, fg, bg, shot=None):
        """True when the screen shows text at (x, y) in the library font in
        the screenshot colours fg on bg (as the GUI draws its labels)."""
        shot = shot or self.screenshot()
        want = expect_text(text)
        got = shot.crop(x, y, want.width, 8)
        for yy in range(8):
            for xx in range(want.width):
                ink = want.pixel(xx, yy) == (255, 255, 255)
                if got.pixel(xx, yy) != (fg if ink else bg):
                    return False
        return True

    def status_line_text(self, line_number):
        """y of status line 1..5."""
        return 15 * line_number

    def wait_text(self, x, y, text, timeout=30):
        want = expect_text(text)
        if x + want.width > self.width:
            want = want.crop(0, 0, self.width - x, 8)

        def shows():
            self.check_running()
            return self.screenshot().crop(x, y, want.width, 8).data == want.data
        wait_until(shows, timeout, "the text %r at (%d, %d)" % (text, x, y), interval=0.1)

    def wait_complete(self, maxrow=240, timeout=60, **kw):
        """Waits for the closing progress line of a complete render."""
        self.wait_text(ITAB, self.height - 15, closing_line(maxrow, **kw), timeout)

    def wait_quit_question(self, timeout=10):
        """Waits until the status line asks whether to quit."""
        self.wait_text(ITAB, NOTE_Y, QUIT_QUESTION, timeout)

    def quit(self, timeout=10):
        """Esc, the question, Esc again: the program ends; its exit code."""
        self.focus()
        self.key("Escape")
        self.wait_quit_question(timeout)
        self.key("Escape")
        return self.wait_exit(timeout)

    def frame_box(self, width_r=320, height_r=240):
        """(LEFT, TOP) of the frame, as box_coordinates centres it."""
        return (self.width // 2 - width_r // 2, self.height // 2 - height_r // 2)

    def frame(self, width_r=320, height_r=240, shot=None):
        left, top = self.frame_box(width_r, height_r)
        shot = shot or self.screenshot()
        return shot.crop(left, top, width_r, height_r)

    def assert_frame(self, expected, what="frame", shot=None):
        """The frame on the screen equals the expected picture, pixel for pixel."""
        self.park_pointer()
        got = self.frame(expected.width, expected.height, shot)
        bad = got.differences(expected)
        if bad:
            path = os.path.join(tempfile.gettempdir(), "kelvo-e2e-%s-%d" % (what, os.getpid()))
            got.save_png(path + "-got.png")
            expected.save_png(path + "-want.png")
            raise Failure("%s: %d of %d pixels differ (see %s-got.png / -want.png)"
                          % (what, bad, expected.width * expected.height, path))


def run_tests(tests):
    """Runs test functions in order; prints a summary line; exit code 1 on failure."""
    if not KELVO_BIN or not KELVO_EXPECT:
        sys.stderr.write("KELVO_BIN and KELVO_EXPECT must be set (ctest sets them)\n")
        sys.exit(2)
    passed = failed = 0
    for t in tests:
        start = time.monotonic()
        try:
            t()
        except Exception as e:  # noqa: BLE001 - report every failure
            failed += 1
            print("FAIL %s (%.1f s): %s" % (t.__name__, time.monotonic() - start, e), flush=True)
        else:
            passed += 1
            print("ok   %s (%.1f s)" % (t.__name__, time.monotonic() - start), flush=True)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
