"""Flying: the middle button held zooms toward the pointer at about 2 times
a second, Shift with it away, Z and X toward and away from the centre; the
flight is one step of the history. A steady flight's views are its start
view scaled about the point by 2^(-steps/240): the test finds the step
count the status line shows among the counts the hold time allows, computes
that view in doubles as the explorer does, and compares the picture with
the core's render of it."""

import ctypes
import os
import shutil
import time

from kelvo_e2e import ITAB, KELVO_SOURCE, Failure, Session, expect_render, run_tests, wait_until
from test_navigation import (LEFT, SLOW, START, TOP, line1, line3, slow_startup_pair, started, view_settings,
                             wait_rendered)

STEPS_PER_DOUBLING = 240
_exp2 = ctypes.CDLL("libm.so.6").exp2
_exp2.restype = ctypes.c_double
_exp2.argtypes = [ctypes.c_double]


def flown_view(view, col, row, steps, bm=(320, 240)):
    """view scaled by 2^(-steps/240) about the plane point of bitmap pixel
    (col, row), in the explorer's order of operations."""
    minx, maxx, miny, maxy = view
    px = minx + col * ((maxx - minx) / (bm[0] - 1))
    py = miny + row * ((maxy - miny) / (bm[1] - 1))
    f = _exp2(-steps / STEPS_PER_DOUBLING)
    return (px + (minx - px) * f, px + (maxx - px) * f, py + (miny - py) * f, py + (maxy - py) * f)


def centre_of(view):
    return (view[0] + (view[1] - view[0]) / 2, view[2] + (view[3] - view[2]) / 2)


def magnification(view, frame=(320, 240)):
    q = frame[0] / frame[1]
    rx, ry = q + (1 - q) / 2, 1 / q + (1 - 1 / q) / 2
    return 2 / (abs(view[1] - view[0]) / rx / 4 + abs(view[3] - view[2]) / ry / 4)


def shown_flight(s, view, col, row, steps_range, bm=(320, 240)):
    """The step count among steps_range whose view the status line shows."""
    s.park_pointer()
    shot = s.screenshot()
    for steps in steps_range:
        v = flown_view(view, col, row, steps, bm)
        if s.text_at(ITAB, 15, line1(v, centre_of(v)), shot):
            return steps, v
    raise Failure("the status line shows no view of %s steps" % steps_range)


def test_middle_button_held_two_seconds_flies_in_exactly_and_is_one_step():
    with Session() as s:
        started(s)
        p = (400, 300)
        s.move(*p)
        s.xdo("mousedown", 2)
        time.sleep(2.0)
        s.xdo("mouseup", 2)
        s.wait_complete()
        col, row = p[0] - LEFT, p[1] - TOP
        # Between 3 and 6 times: 2^(steps/240) for steps 380 to 620.
        steps, view = shown_flight(s, START, col, row, range(380, 621))
        assert 3 <= magnification(view) <= 6, magnification(view)
        s.assert_frame(expect_render(**view_settings(view)), "flown in")
        # The whole flight is one step back.
        s.key("u")
        wait_rendered(s, START, centre_of(view))
        s.assert_frame(expect_render(), "undo of the flight")


def test_shift_middle_flies_out_and_x_z_fly_about_the_centre():
    with Session() as s:
        started(s)
        s.move(400, 300)
        s.xdo("keydown", "shift")
        s.xdo("mousedown", 2)
        time.sleep(1.0)
        s.xdo("mouseup", 2)
        s.xdo("keyup", "shift")
        s.wait_complete()
        # Out: negative steps, about half to a quarter after a second.
        steps, out = shown_flight(s, START, 400 - LEFT, 300 - TOP, range(-120, -481, -1))
        s.assert_frame(expect_render(**view_settings(out)), "flown out")
        # X away from the centre, then Z towards it: each a flight of its own
        # about the middle of the bitmap, (159.5, 119.5).
        s.key("x", hold=0.5)
        s.wait_complete()
        x_steps, x_view = shown_flight(s, out, 159.5, 119.5, range(-30, -361, -1))
        s.assert_frame(expect_render(**view_settings(x_view)), "X")
        s.key("z", hold=0.5)
        s.wait_complete()
        z_steps, z_view = shown_flight(s, x_view, 159.5, 119.5, range(30, 361))
        s.assert_frame(expect_render(**view_settings(z_view)), "Z")
        # Z and X leave nothing in the key buffer: the program goes on.
        s.check_running()
        s.key("u")
        wait_rendered(s, x_view, centre_of(z_view))


def test_middle_button_during_a_render_stops_it_and_flies():
    d, pair = slow_startup_pair()
    with Session(files=pair) as s:
        started(s)
        s.key("3")  # 2400x1800 at the slow settings: seconds on every core
        s.wait_text(ITAB, 45, line3(1.0, SLOW["maxit"], (2400, 1800)), timeout=10)
        p = (250, 200)
        s.move(*p)
        s.xdo("mousedown", 2)
        time.sleep(0.5)
        s.xdo("mouseup", 2)
        # The flown view (about the bitmap pixel under the pointer) is
        # completed, then drawn again at 320 by 240 to compare.
        s.wait_complete(1800)
        s.key("1")
        s.wait_complete()
        col, row = (p[0] - LEFT) * 2400 // 320, (p[1] - TOP) * 1800 // 240
        steps, view = shown_flight(s, START, col, row, range(1, 301), bm=(2400, 1800))
        s.assert_frame(expect_render(**view_settings(view), **SLOW), "flown in a render")
        # From the command loop a left click runs inside a render: the
        # middle button there flies as well.
        s.key("3")
        s.wait_text(ITAB, 45, line3(magnification(view), SLOW["maxit"], (2400, 1800)), timeout=10)
        s.move(*p)
        s.button(1)
        s.xdo("mousedown", 2)
        time.sleep(0.5)
        s.xdo("mouseup", 2)
        s.wait_complete(1800)
        s.key("1")
        s.wait_complete()
        steps, again = shown_flight(s, view, col, row, range(1, 301), bm=(2400, 1800))
        s.assert_frame(expect_render(**view_settings(again), **SLOW), "flown from a render's command loop")
    shutil.rmtree(d, ignore_errors=True)


def deep_value(path, key):
    for line in open(path):
        if line.startswith(key):
            return line.split("=", 1)[1].strip()
    raise Failure("%s has no line %r" % (path, key))


def test_z_flies_at_depth_and_every_digit_of_the_view_is_drawn_exactly():
    # The Deep40 pair as the start-up picture: magnification 1e40, drawn by
    # perturbation. After Z the saved parameter file holds the flown view
    # to the last digit, and its render is the picture on the screen.
    d = os.path.join(KELVO_SOURCE, "assets", "startup")
    with Session() as s:
        for ext in ("pcx", "prx"):
            with open(os.path.join(d, "Deep40." + ext), "rb") as src, \
                    open(os.path.join(s.workdir, "StartUp." + ext), "wb") as dst:
                dst.write(src.read())
        s.accept_mode()
        s.wait_complete(route="perturbation")
        s.focus()
        s.key("z", hold=0.6)
        s.wait_complete(route="perturbation")
        s.key("s")
        s.wait_file_selector()
        s.key("Return")

        def saved():
            names = [f for f in os.listdir(s.workdir) if f.endswith(".prx") and f != "StartUp.prx"]
            return names and "Deep Julia Y" in open(os.path.join(s.workdir, names[0])).read() and names[0]
        path = os.path.join(s.workdir, wait_until(saved, 10, "the saved parameter file"))
        # Nearer by 2^(steps/240) for a hold of about 0.6 s, the centre kept.
        ratio = 4.6666666666666655e-40 / float(deep_value(path, "Deep Width"))
        assert 1.2 < ratio < 2.5, ratio
        start = os.path.join(s.workdir, "StartUp.prx")
        assert deep_value(path, "Deep Center X") == deep_value(start, "Deep Center X")
        s.wait_complete(route="perturbation")
        s.assert_frame(expect_render(prx=path), "flown at depth")


if __name__ == "__main__":
    run_tests([test_middle_button_held_two_seconds_flies_in_exactly_and_is_one_step,
               test_shift_middle_flies_out_and_x_z_fly_about_the_centre,
               test_middle_button_during_a_render_stops_it_and_flies,
               test_z_flies_at_depth_and_every_digit_of_the_view_is_drawn_exactly])
