"""The command loop: zoom box and accept, undo, reset, Julia, inversion,
bitmap sizes, the iteration limit, K and Esc; and the command loop entered
from inside a render. Expected views follow the zoom-box rules, computed
here in doubles as the explorer computes them; the pictures come from the
core's render of those views."""

import contextlib
import os
import shutil
import tempfile
import time

from kelvo_e2e import (ITAB, Failure, Session, expect_indices, expect_render, mix_palette, run_tests,
                       stopped_tail, wait_until)

SCREEN_W, SCREEN_H = 640, 480
FRAME_W, FRAME_H = 320, 240
LEFT, TOP = SCREEN_W // 2 - FRAME_W // 2, SCREEN_H // 2 - FRAME_H // 2


def aspect(w, h):
    q = w / h
    rx = q + (1 - q) / 2
    q = h / w
    return rx, q + (1 - q) / 2


def start_view(mag=1.0, cx=0.0, cy=0.0, bm=(320, 240)):
    """The view rebuilt around (cx, cy) at magnification mag for the bitmap's shape."""
    r = 2.0 / mag
    rx, ry = aspect(*bm)
    wx, wy = r * rx - r, r * ry - r
    return (cx - r - wx, cx + r + wx, cy - r - wy, cy + r + wy)


def box(click, release_x, bm=(320, 240)):
    """Screen corners (x11, y11, x22, y22) of a box dragged from click to release_x."""
    x00, y00 = click
    dx = release_x - x00
    dy = abs(dx) * bm[1] // bm[0] * (1 if dx >= 0 else -1)
    return abs(x00 - dx), abs(y00 - dy), release_x, abs(y00 + dy)


def zoom(view, click, release_x, bm=(320, 240)):
    """(pending view, centre) of a box dragged over view."""
    minx, maxx, miny, maxy = view
    x11, y11, x22, y22 = box(click, release_x, bm)
    deltar = (maxx - minx) / FRAME_W
    deltai = (maxy - miny) / FRAME_H
    minx_new = minx + (x11 - LEFT) * deltar
    maxx_new = minx_new + (x22 - x11) * deltar
    miny_new = miny + (y11 - TOP) * deltai
    maxy_new = miny_new + (y22 - y11) * deltai
    centre = (minx_new + abs(maxx_new - minx_new) / 2, miny_new + abs(maxy_new - miny_new) / 2)
    return (minx_new, maxx_new, miny_new, maxy_new), centre


def view_settings(view):
    return dict(zip(("minx", "maxx", "miny", "maxy"), view))


def line1(view, centre):
    return "Left=%e, Top=%e, xmid=%e, ymid=%e   " % (view[0], view[2], centre[0], centre[1])


def line2(view, jul=0, inv=0):
    return "Right=%e, Bottom=%e, Julia [J]=%d, Invert [I]=%d   " % (view[1], view[3], jul, inv)


def line3(mag, maxit, bm=(320, 240)):
    return "Magnif=%e, Iterations = %d[^], Bitmap size = %d by %d" % (mag, maxit, bm[0], bm[1])


def started(s):
    s.accept_mode()
    s.wait_complete()
    s.focus()


def wait_rendered(s, view, centre, maxrow=240, timeout=60, **kw):
    """The status line of a render of view, then its closing line."""
    s.wait_text(ITAB, 15, line1(view, centre), timeout)
    s.wait_complete(maxrow, timeout, **kw)


START = start_view()
CLICK = (300, 200)


def test_drag_accept_undo_reset():
    box_view, centre = zoom(START, CLICK, 340)
    with Session() as s:
        started(s)
        s.drag(CLICK[0], CLICK[1], 340, CLICK[1])
        # After the drag the status shows the current view with the box's centre.
        s.wait_text(ITAB, 15, line1(START, centre))
        s.park_pointer()
        shot = s.screenshot()
        check_xor_box(shot, box(CLICK, 340))

        s.button(3)
        wait_rendered(s, box_view, centre)
        s.assert_frame(expect_render(**view_settings(box_view)), "accepted")
        assert s.text_at(ITAB, 30, line2(box_view))

        s.key("u")
        wait_rendered(s, START, centre)
        s.assert_frame(expect_render(), "undo")
        s.key("u")  # one level: the same view again
        wait_rendered(s, START, centre)
        s.assert_frame(expect_render(), "second undo")

        # Zoom leftwards (a reversed view), then Reset, then Undo stays there.
        rev_view, rev_centre = zoom(START, CLICK, 260)
        s.drag(CLICK[0], CLICK[1], 260, CLICK[1])
        s.wait_text(ITAB, 15, line1(START, rev_centre))
        s.button(3)
        wait_rendered(s, rev_view, rev_centre)
        s.assert_frame(expect_render(**view_settings(rev_view)), "reversed")
        s.key("r")
        wait_rendered(s, START, (0.0, 0.0))
        s.assert_frame(expect_render(), "reset")
        s.key("u")
        wait_rendered(s, START, (0.0, 0.0))
        s.assert_frame(expect_render(), "undo after reset")
        assert s.quit() == 0


def check_xor_box(shot, corners):
    """The box in XOR over the picture: rectangle pixels index ^ 32, diagonal
    pixels 255 - index, where they meet both."""
    x11, y11, x22, y22 = corners
    idx = expect_indices()
    pal = mix_palette()

    def index_at(x, y):
        return idx[(y - TOP) * FRAME_W + (x - LEFT)]

    checks = []
    xs = range(min(x11, x22) + 1, max(x11, x22))
    for x in xs:
        checks += [(x, y11, 32), (x, y22, 32)]
    for y in range(min(y11, y22) + 1, max(y11, y22)):
        checks += [(x11, y, 32), (x22, y, 32)]
    checks += [(x, y, 32 ^ 255) for x, y in [(x11, y11), (x22, y22), (x22, y11), (x11, y22)]]
    # Inner diagonal points where the slope is exact (steps of 4 by 3).
    w, h = abs(x22 - x11), abs(y22 - y11)
    for i in range(4, w, 4):
        x = min(x11, x22) + i
        y = min(y11, y22) + i * h // w
        if x != (x11 + x22) // 2:  # both diagonals cross at the centre and cancel
            checks.append((x, y, 255))
    bad = []
    for x, y, op in checks:
        i = index_at(x, y)
        want = pal[i ^ op] if op != 255 else pal[255 - i]
        if op == 32 ^ 255:
            want = pal[255 - (i ^ 32)]
        if shot.pixel(x, y) != want:
            bad.append((x, y, shot.pixel(x, y), want))
    if bad:
        raise Failure("zoom box not drawn in XOR at %d of %d points, e.g. %s" % (len(bad), len(checks), bad[:3]))


def test_julia_in_and_out_after_unaccepted_drag():
    _, centre = zoom(START, CLICK, 340)
    with Session() as s:
        started(s)
        s.drag(CLICK[0], CLICK[1], 340, CLICK[1])
        s.wait_text(ITAB, 15, line1(START, centre))
        s.key("j")
        # Julia mode centres the full view on 0; xmid/ymid keep the box centre.
        wait_rendered(s, START, centre)
        assert s.text_at(ITAB, 30, line2(START, jul=1))
        s.assert_frame(expect_render(jul=1, jul_save=0, CRMID_JUL=centre[0], CIMID_JUL=centre[1]), "julia")
        s.key("j")
        wait_rendered(s, START, (0.0, 0.0))
        assert s.text_at(ITAB, 30, line2(START, jul=0))
        s.assert_frame(expect_render(), "plane again")


def test_invert_sizes_and_k():
    with Session() as s:
        started(s)
        s.key("i")
        s.wait_text(ITAB, 30, line2(START, inv=1))
        s.wait_complete()
        s.assert_frame(expect_render(bInvert=1), "inverted")
        s.key("i")
        s.wait_text(ITAB, 30, line2(START, inv=0))
        s.wait_complete()

        s.key("2")
        s.wait_text(ITAB, 45, line3(1.0, 256, (1920, 1440)))
        s.wait_complete(1440)
        s.assert_frame(expect_render(WIDTH_BM=1920, HEIGTH_BM=1440), "1920x1440")
        s.key("1")
        s.wait_text(ITAB, 45, line3(1.0, 256))
        s.wait_complete()
        s.assert_frame(expect_render(), "back to 320x240")

        s.key("k")
        s.park_pointer()
        wait_until(lambda: all(v == 0 for v in s.screenshot().crop(0, 0, SCREEN_W - 8, SCREEN_H).data), 10,
                   "a black screen after K")


def test_maxit_steps_once_per_press_and_repeats_when_held():
    with Session() as s:
        started(s)
        s.park_pointer()
        before = s.frame()
        s.key("Up")
        s.wait_text(ITAB, 45, line3(1.0, 266))
        time.sleep(0.3)
        assert s.text_at(ITAB, 45, line3(1.0, 266)), "one press changed maxit more than once"
        s.key("Down")
        s.key("Down")
        s.wait_text(ITAB, 45, line3(1.0, 246))
        # The picture keeps the old limit until a render.
        s.park_pointer()
        assert s.frame().differences(before) == 0, "the picture changed without a render"

        # Held for a second: the press, then a repeat after ~0.4 s and every ~60 ms.
        s.key("Up", hold=1.0)
        shot = s.screenshot()
        values = [v for v in range(246, 2000, 10) if s.text_at(ITAB, 45, line3(1.0, v), shot)]
        assert len(values) == 1, ("status line after holding Up", values)
        assert 246 + 10 * 4 <= values[0] <= 246 + 10 * 16, ("maxit after holding Up for 1 s", values)


def inner_slow_view():
    """A view inside the main cardioid: every pixel runs to maxit, so a
    2400x1800 render takes long enough to be interrupted (with the slow
    start-up pair below)."""
    click = (306, 240)
    view, centre = zoom(START, click, 316)
    return click, view, centre


# The engine draws a 2400x1800 picture of the cardioid at maxit 256 in a
# blink on every core. Filter 3 at maxit 2000 keeps every inner orbit on
# the scalar loops to the end (its rule reads each step, so no cycle check
# can cut it, and it stays off the vector lanes): seconds on every core,
# time enough to press a key.
SLOW = dict(filter=3, maxit=2000)


def slow_startup_pair():
    """A start-up pair with the start view, filter 3 and maxit 2000."""
    src = os.path.join(os.environ.get("KELVO_SOURCE", "../.."), "assets", "startup")
    d = tempfile.mkdtemp(prefix="kelvo-e2e-slow-")
    shutil.copy(os.path.join(src, "StartUp.pcx"), d)
    values = {"Left": START[0], "Right": START[1], "Top": START[2], "Bottom": START[3], "Mid X": 0.0,
              "Mid Y": 0.0, "Max iter": SLOW["maxit"], "Filter #": SLOW["filter"]}
    lines = []
    with open(os.path.join(src, "StartUp.prx")) as f:
        for line in f:
            key = line.split("=")[0].strip()
            if key in values:
                v = values[key]
                line = "%-14s= %s\n" % (key, repr(float(v)) if isinstance(v, float) else v)
            lines.append(line)
    with open(os.path.join(d, "StartUp.prx"), "w") as f:
        f.writelines(lines)
    return d, [os.path.join(d, "StartUp.pcx"), os.path.join(d, "StartUp.prx")]


def interrupt_slow_render(s, view, centre):
    """Starts a 2400x1800 render of the slow view and waits until it runs."""
    s.key("3")
    s.wait_text(ITAB, 45, line3(mag_of(view), SLOW["maxit"], (2400, 1800)), timeout=10)


@contextlib.contextmanager
def inside_a_slow_render():
    """A session whose 2400x1800 render of the slow inner view is under way:
    the session, the view and its centre."""
    click, slow, slow_centre = inner_slow_view()
    d, pair = slow_startup_pair()
    try:
        with Session(files=pair) as s:
            started(s)
            s.drag(click[0], click[1], 316, click[1])
            s.button(3)
            wait_rendered(s, slow, slow_centre)
            interrupt_slow_render(s, slow, slow_centre)
            yield s, slow, slow_centre
    finally:
        shutil.rmtree(d, ignore_errors=True)


def mag_of(view):
    rx, ry = aspect(FRAME_W, FRAME_H)
    return 2 / (abs(view[1] - view[0]) / rx / 4 + abs(view[3] - view[2]) / ry / 4)


def closing_line_shown(s, kr, row):
    """The closing line of an interrupted render, kr and kc as given, past
    a one- or two-digit share."""
    shot = s.screenshot()
    for digits in (1, 2):
        x = ITAB + 8 * (2 + digits)
        if s.text_at(x, SCREEN_H - 15, stopped_tail(kr, row), shot):
            return True
    return False


def aborted_line_shown(s):
    """The closing line drawn when the left button interrupts: kr and kc 05."""
    return closing_line_shown(s, 5, 1800)


def test_julia_inside_a_render_loads_the_new_constant():
    with inside_a_slow_render() as (s, slow, slow_centre):
        # A click during the render: the render stops and the command loop
        # draws a box of no size at the click, whose centre is that point.
        p = (330, 250)
        s.move(*p)
        s.button(1)
        _, centre = zoom(slow, p, p[0])
        s.wait_text(ITAB, 15, line1(slow, centre), timeout=10)
        assert aborted_line_shown(s), "no interrupted closing line"
        s.key("j")
        # The next render starts by itself and uses the new constant.
        wait_rendered(s, START, centre, maxrow=1800, timeout=120)
        s.assert_frame(expect_render(WIDTH_BM=2400, HEIGTH_BM=1800, jul=1, jul_save=0,
                                     CRMID_JUL=centre[0], CIMID_JUL=centre[1], **SLOW), "julia inside")


def test_accept_inside_a_render_is_applied_once():
    with inside_a_slow_render() as (s, slow, slow_centre):
        # Drag a box during the render and accept it with a long press.
        p = (310, 230)
        s.drag(p[0], p[1], p[0] + 40, p[1])
        inner_view, inner_centre = zoom(slow, p, p[0] + 40)
        s.wait_text(ITAB, 15, line1(slow, inner_centre), timeout=10)
        s.button(3, hold=0.6)
        wait_rendered(s, inner_view, inner_centre, maxrow=1800, timeout=120)
        # Undo returns to the view before the accept, not to the accepted one.
        s.key("u")
        wait_rendered(s, slow, inner_centre, maxrow=1800, timeout=120)


def test_long_right_press_accepts_once():
    box_view, centre = zoom(START, CLICK, 340)
    with Session() as s:
        started(s)
        s.drag(CLICK[0], CLICK[1], 340, CLICK[1])
        s.wait_text(ITAB, 15, line1(START, centre))
        # Held far longer than the render of the new view takes.
        s.button(3, hold=1.5)
        wait_rendered(s, box_view, centre)
        s.key("u")
        wait_rendered(s, START, centre)
        s.assert_frame(expect_render(), "undo after a long accept")


def stopped_line_shown(s):
    """The closing line after Space or Esc: kr and kc 06, the row past the
    bitmap (1800 + 4), some share below 100, and [Stopped]."""
    return closing_line_shown(s, 6, 1804)


def test_space_stops_a_big_render_and_julia_follows():
    with inside_a_slow_render() as (s, slow, slow_centre):
        s.key("space")
        wait_until(lambda: stopped_line_shown(s), 10, "the closing line of a stopped render")
        # J in the command loop after the stop: the Julia set of the centre,
        # drawn afresh on a new bitmap.
        s.key("j")
        wait_rendered(s, START, slow_centre, maxrow=1800, timeout=120)
        s.assert_frame(expect_render(WIDTH_BM=2400, HEIGTH_BM=1800, jul=1, jul_save=0, CRMID_JUL=slow_centre[0],
                                     CIMID_JUL=slow_centre[1], **SLOW), "julia after a stop")


if __name__ == "__main__":
    run_tests([test_drag_accept_undo_reset, test_julia_in_and_out_after_unaccepted_drag,
               test_invert_sizes_and_k, test_maxit_steps_once_per_press_and_repeats_when_held,
               test_long_right_press_accepts_once, test_julia_inside_a_render_loads_the_new_constant,
               test_accept_inside_a_render_is_applied_once, test_space_stops_a_big_render_and_julia_follows])
