"""The history of views (U back through every view, Y forward), the mouse
wheel's zoom about the pointer, F's fit to the screen, Page Up and Down on
the iteration limit and the F1 key help. Expected views are computed here
in doubles as the explorer computes them; the pictures come from the
core's render of those views."""

import shutil
import time

from kelvo_e2e import ITAB, Session, closing_line, expect_render, run_tests, wait_until
from test_navigation import (CLICK, LEFT, SLOW, START, TOP, line1, line3, slow_startup_pair, started,
                             view_settings, wait_rendered, zoom)


def zoom_and_accept(s, view):
    """A box dragged from CLICK to x 340 over view, accepted; returns the
    new view and the box centre."""
    new_view, centre = zoom(view, CLICK, 340)
    s.drag(CLICK[0], CLICK[1], 340, CLICK[1])
    s.button(3)
    wait_rendered(s, new_view, centre)
    return new_view, centre


def test_three_zooms_three_undos_give_the_start_picture_then_redo():
    start_picture = expect_render()
    with Session() as s:
        started(s)
        v1, c1 = zoom_and_accept(s, START)
        v2, c2 = zoom_and_accept(s, v1)
        v3, c3 = zoom_and_accept(s, v2)
        # The first U: the view from the undo copy, the centre kept.
        s.key("u")
        wait_rendered(s, v2, c3)
        # Further back: each view with the state it had when it was left
        # (the box drawn over it had set the centre).
        s.key("u")
        wait_rendered(s, v1, c2)
        s.key("u")
        wait_rendered(s, START, c1)
        s.assert_frame(start_picture, "three undos")
        # Nothing earlier: U renders the start view again.
        s.key("u")
        wait_rendered(s, START, c1)
        s.key("y")
        wait_rendered(s, v1, c2)
        s.assert_frame(expect_render(**view_settings(v1)), "redo")
        s.key("y")
        wait_rendered(s, v2, c3)
        s.key("y")
        wait_rendered(s, v3, c3)
        s.assert_frame(expect_render(**view_settings(v3)), "redo to the end")


def wheel_view(view, x, y, notches, bm=(320, 240), frame=(320, 240)):
    """The view a wheel turn at screen (x, y) gives: scaled by 2^-notches
    about the plane point of the bitmap pixel under the pointer."""
    minx, maxx, miny, maxy = view
    col = (x - LEFT) * bm[0] // frame[0]
    row = (y - TOP) * bm[1] // frame[1]
    px = minx + col * ((maxx - minx) / (bm[0] - 1))
    py = miny + row * ((maxy - miny) / (bm[1] - 1))
    f = 2.0 ** -notches
    return (px + (minx - px) * f, px + (maxx - px) * f, py + (miny - py) * f, py + (maxy - py) * f)


def centre_of(view):
    return (view[0] + (view[1] - view[0]) / 2, view[2] + (view[3] - view[2]) / 2)


def test_wheel_zooms_about_the_pointer_and_enters_the_history():
    with Session() as s:
        started(s)
        p = (400, 300)
        s.move(*p)
        s.xdo("click", 4)  # one notch towards the picture
        zoomed = wheel_view(START, p[0], p[1], 1)
        wait_rendered(s, zoomed, centre_of(zoomed))
        s.assert_frame(expect_render(**view_settings(zoomed)), "wheel in")
        s.move(*p)
        s.xdo("click", 5)  # and back out
        out = wheel_view(zoomed, p[0], p[1], -1)
        wait_rendered(s, out, centre_of(out))
        s.assert_frame(expect_render(**view_settings(out)), "wheel out")
        s.key("u")  # first U: the undo copy, the view before the last notch
        wait_rendered(s, zoomed, centre_of(out))
        s.assert_frame(expect_render(**view_settings(zoomed)), "undo of the wheel")


def test_wheel_during_a_render_stops_it_and_zooms():
    d, pair = slow_startup_pair()
    with Session(files=pair) as s:
        started(s)
        s.key("3")  # 2400x1800 at the slow settings: seconds on every core
        s.wait_text(ITAB, 45, line3(1.0, SLOW["maxit"], (2400, 1800)), timeout=10)
        p = (250, 200)
        s.move(*p)
        assert not s.text_at(ITAB, s.height - 15, closing_line(1800)), "the render ended before the wheel"
        s.xdo("click", 4)
        zoomed = wheel_view(START, p[0], p[1], 1, bm=(2400, 1800))
        # The new view's render starts at once, long before the old one
        # could have ended.
        s.wait_text(ITAB, 15, line1(zoomed, centre_of(zoomed)), timeout=5)
        s.key("space")
        s.key("1")  # the same view small enough to compare with the core's
        wait_rendered(s, zoomed, centre_of(zoomed))
        s.assert_frame(expect_render(**view_settings(zoomed), **SLOW), "wheel in a render")
    shutil.rmtree(d, ignore_errors=True)


def test_f_fits_the_frame_to_a_1024_by_768_screen():
    with Session(1024, 768) as s:
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.key("f")
        # The largest even 4:3 frame whose rectangle starts at row 84 or
        # later (one free row under the status text, which ends at row 82):
        # 4k by 3k with k = 198; k = 200 would put it at row 83.
        w, h = 792, 594
        s.wait_text(ITAB, 45, line3(1.0, 256, (w, h)), timeout=10)
        s.wait_complete(maxrow=h, timeout=60)
        s.assert_frame(expect_render(width_r=w, height_r=h, WIDTH_BM=w, HEIGTH_BM=h), "fit")
        shot = s.screenshot()
        left, top = s.frame_box(w, h)
        assert (left, top) == (116, 87)
        white = (255, 255, 255)
        assert shot.pixel(left - 1, top - 1) == white and shot.pixel(left + w, top + h) == white, "frame rectangle"
        assert all(v == 0 for v in shot.crop(left, 83, w, 1).data), "the row under the status text is free"


def test_page_up_and_down_double_and_halve_the_limit():
    with Session() as s:
        started(s)
        s.park_pointer()
        before = s.frame()
        s.key("Prior")
        s.wait_text(ITAB, 45, line3(1.0, 512))
        s.key("Next")
        s.key("Next")
        s.wait_text(ITAB, 45, line3(1.0, 128))
        s.park_pointer()
        assert s.frame().differences(before) == 0, "the picture changed without a render"
        for _ in range(8):
            s.key("Next")
        s.wait_text(ITAB, 45, line3(1.0, 2))  # never below 2


def test_f1_shows_the_keys_and_any_key_returns_to_the_picture():
    with Session() as s:
        started(s)
        s.park_pointer()
        picture = s.screenshot()
        s.key("F1")
        s.wait_text(ITAB, 15, "Keys and mouse (any key returns to the picture)")
        s.save_screenshot("key-help.png")
        shot = s.screenshot()
        assert s.find_text("Wheel          zoom in / out by 2 about the pointer", shot=shot)
        assert s.find_text("Y              redo: forward again after U", shot=shot)
        assert s.find_text("B              past doubles every pixel in MPFR (slow: a check), on / off", shot=shot)
        time.sleep(0.3)
        s.check_running()
        s.key("q")
        s.park_pointer()
        wait_until(lambda: s.screenshot().data == picture.data, 10, "the picture as it was")
        # Esc leaves the help too, and does not end the program.
        s.key("F1")
        s.wait_text(ITAB, 15, "Keys and mouse (any key returns to the picture)")
        s.key("Escape")
        wait_until(lambda: s.text_at(ITAB, 45, line3(1.0, 256)), 10, "the status lines again")
        time.sleep(0.5)
        s.check_running()


if __name__ == "__main__":
    run_tests([test_three_zooms_three_undos_give_the_start_picture_then_redo,
               test_wheel_zooms_about_the_pointer_and_enters_the_history,
               test_wheel_during_a_render_stops_it_and_zooms,
               test_f_fits_the_frame_to_a_1024_by_768_screen,
               test_page_up_and_down_double_and_halve_the_limit,
               test_f1_shows_the_keys_and_any_key_returns_to_the_picture])
