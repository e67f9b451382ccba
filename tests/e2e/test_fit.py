"""--fit: a window of the desktop's size less its margin (64 by 96 pixels),
opened without the mode selector, whose frame uses every row between the
status lines and the progress line and every column inside the screen
border; the fitted start-up pair StartUpFit where present. The desktop here
is 1088 by 864, so the window is 1024 by 768."""

import os

from kelvo_e2e import (ITAB, KELVO_SOURCE, STARTUP_ALERT, Failure, Session, closing_line, expect_render,
                       run_tests, wait_until)
from test_files import read_prx
from test_navigation import aspect, start_view, view_settings

DESKTOP = (1088, 864)
WINDOW = (1024, 768)
# Status text rows 15 .. 82, the progress line from 768 - 15 = 753: the frame
# rectangle on rows 83 and 752 and columns 0 and 1023, the picture between.
PICTURE = (1, 84, 1022, 668)
STARTUP_DIR = os.path.join(KELVO_SOURCE, "assets", "startup")


def magnification(view, frame):
    rx, ry = aspect(*frame)
    return 2 / (abs(view[1] - view[0]) / rx / 4 + abs(view[3] - view[2]) / ry / 4)


def fitted_session(files=()):
    return Session(*DESKTOP, files=files, args=["--fit"])


def wait_fitted_complete(s, origin):
    s.wait_text(origin[0] + ITAB, origin[1] + WINDOW[1] - 15, closing_line(PICTURE[3]))


def park_in_window(s, origin):
    """The pointer onto the blank right end of the status lines: outside the
    window the library would leave its last pointer drawn in the picture."""
    x, y = origin[0] + WINDOW[0] - 24, origin[1] + 20
    if s.pointer == (x, y):
        return
    before = s.screenshot().crop(x, y, 3, 16).data
    s.move(x, y)
    try:
        wait_until(lambda: s.screenshot().crop(x, y, 3, 16).data != before, 2, "the parked pointer")
    except Failure:
        pass


def picture(s, origin, shot=None):
    if shot is None:
        park_in_window(s, origin)
        shot = s.screenshot()
    return shot.crop(origin[0] + PICTURE[0], origin[1] + PICTURE[1], PICTURE[2], PICTURE[3])


def test_fitted_window_uses_every_row_between_the_status_and_progress_lines():
    with fitted_session() as s:
        # No selector: the window opens at once, and the missing start-up
        # picture is reported as always.
        s.focus()
        s.wait_alert(STARTUP_ALERT)
        s.answer_alert(STARTUP_ALERT)
        x, y, w, h = s.window_geometry()
        assert (w, h) == WINDOW, (w, h)
        wait_fitted_complete(s, (x, y))
        park_in_window(s, (x, y))
        # The start view, at its magnification in the 320 by 240 frame of
        # the start-up pass, rebuilt for the fitted bitmap's shape.
        mag = magnification(start_view(), (320, 240))
        view = start_view(mag, bm=PICTURE[2:])
        shot = s.screenshot()
        assert s.text_at(x + ITAB, y + 45, "Magnif=%e, Iterations = 256[^], Bitmap size = 1022 by 668" % mag,
                         shot)
        white = (255, 255, 255)
        for row in (y + 83, y + 752):
            line = shot.crop(x, row, WINDOW[0], 1)
            assert all(line.pixel(i, 0) == white for i in range(WINDOW[0])), "row %d is not the frame" % row
        for col in (x, x + WINDOW[0] - 1):
            edge = shot.crop(col, y + 83, 1, 670)
            assert all(edge.pixel(0, i) == white for i in range(670)), "column %d is not the frame" % col
        want = expect_render(WIDTH_BM=1022, HEIGTH_BM=668, width_r=1022, height_r=668, **view_settings(view))
        got = picture(s, (x, y), shot)
        bad = got.differences(want)
        assert bad == 0, "%d pixels of the fitted picture differ" % bad


def test_fitted_start_up_pair_is_shown_and_recomputed():
    pair = [os.path.join(STARTUP_DIR, n) for n in ("StartUpFit.pcx", "StartUpFit.prx", "StartUp.pcx",
                                                  "StartUp.prx")]
    with fitted_session(pair) as s:
        s.focus()
        x, y, _, _ = s.window_geometry()
        wait_fitted_complete(s, (x, y))
        assert s.text_at(x + ITAB, y + 60, "Dialog [D], Reset [R], Open [O] StartUpFit.pcx, Save to File [S]")
        want = expect_render(WIDTH_BM=1022, HEIGTH_BM=668, width_r=1022, height_r=668,
                             prx=os.path.join(s.workdir, "StartUpFit.prx"))
        bad = picture(s, (x, y)).differences(want)
        assert bad == 0, "%d pixels of the start-up picture differ" % bad


def test_the_specified_start_up_pair_is_fitted_around_its_centre():
    # Only StartUp: its 320 by 240 picture is stretched over the fitted
    # bitmap and its view rebuilt for the bitmap's shape around the view's
    # centre, at the magnification the view has in the fitted frame.
    pair = [os.path.join(STARTUP_DIR, n) for n in ("StartUp.pcx", "StartUp.prx")]
    with fitted_session(pair) as s:
        s.focus()
        x, y, _, _ = s.window_geometry()
        wait_fitted_complete(s, (x, y))
        values = read_prx(os.path.join(s.workdir, "StartUp.prx"))
        old = (values["minx"], values["maxx"], values["miny"], values["maxy"])
        cx, cy = old[0] + (old[1] - old[0]) / 2, old[2] + (old[3] - old[2]) / 2
        view = start_view(magnification(old, PICTURE[2:]), cx, cy, bm=PICTURE[2:])
        assert s.text_at(x + ITAB, y + 60, "Dialog [D], Reset [R], Open [O] StartUp.pcx, Save to File [S]")
        want = expect_render(WIDTH_BM=1022, HEIGTH_BM=668, width_r=1022, height_r=668,
                             prx=os.path.join(s.workdir, "StartUp.prx"), **view_settings(view))
        bad = picture(s, (x, y)).differences(want)
        assert bad == 0, "%d pixels of the refitted start-up picture differ" % bad


def frame_rows_are_white(shot, x, y, width, rows):
    white = (255, 255, 255)
    for row in rows:
        line = shot.crop(x, y + row, width, 1)
        if not all(line.pixel(i, 0) == white for i in range(width)):
            return False
    return True


def test_a_new_graphics_mode_is_fitted_again():
    with fitted_session() as s:
        s.focus()
        s.wait_alert(STARTUP_ALERT)
        s.answer_alert(STARTUP_ALERT)
        x, y, _, _ = s.window_geometry()
        wait_fitted_complete(s, (x, y))
        # Options, Graphics mode: 800 by 600; then Draw.
        ink, paper = (0, 0, 0), (255, 255, 255)
        s.key("d")
        old_draw = wait_until(lambda: s.find_text("Draw", ink, paper), 10, "the dialog")
        s.click_text("Options")
        s.click_text("hics mode")  # the G is underlined, the pointer is on "ra"
        s.click_text("800x600")
        s.key("Return")
        # The dialog again, centred on the new screen.
        wait_until(lambda: (lambda p: p and p != old_draw)(s.find_text("Draw", ink, paper)), 15,
                   "the dialog in the new mode")
        # The new window may warp the pointer just after it opens (the
        # library places it anew), so the click is made again while the
        # dialog still shows.
        def drawn():
            if s.find_text("Draw", ink, paper):
                s.click_text("Draw", fg=ink, bg=paper)
                return False
            return True
        wait_until(drawn, 20, "the dialog to close on Draw", interval=2.0)
        # The view around its centre at the magnification it had in the
        # 1022 by 668 frame, for the 798 by 500 bitmap on rows 84 .. 583.
        first = start_view(magnification(start_view(), (320, 240)), bm=PICTURE[2:])
        view = start_view(magnification(first, PICTURE[2:]), bm=(798, 500))
        line3 = "Magnif=%e, Iterations = 256[^], Bitmap size = 798 by 500" % magnification(view, (798, 500))
        # The new mode may be a window of its own anywhere on the desktop:
        # its status line says where.
        at = wait_until(lambda: s.find_text(line3), 15, "the status line of the 800 by 600 mode")
        x, y = at[0] - ITAB, at[1] - 45
        s.wait_text(x + ITAB, y + 600 - 15, closing_line(500))
        s.move(x + 800 - 24, y + 20)
        shot = wait_until(lambda: (lambda sh: frame_rows_are_white(sh, x, y, 800, (83, 584)) and sh)(s.screenshot()),
                          10, "the frame on rows 83 and 584")
        want = expect_render(WIDTH_BM=798, HEIGTH_BM=500, width_r=798, height_r=500, **view_settings(view))
        bad = shot.crop(x + 1, y + 84, 798, 500).differences(want)
        assert bad == 0, "%d pixels of the refitted picture differ" % bad


if __name__ == "__main__":
    run_tests([test_fitted_window_uses_every_row_between_the_status_and_progress_lines,
               test_fitted_start_up_pair_is_shown_and_recomputed,
               test_the_specified_start_up_pair_is_fitted_around_its_centre,
               test_a_new_graphics_mode_is_fitted_again])
