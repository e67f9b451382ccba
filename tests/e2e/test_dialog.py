"""The parameter dialog: D opens it; lists and fields apply with Draw; Cancel
changes nothing; the Options menu shows the about box and quits."""

import time

from kelvo_e2e import ITAB, Session, expect_render, run_tests, vga, wait_until

BLACK = vga(0, 0, 0)
WHITE = vga(63, 63, 63)
TEAL = vga(11, 28, 38)   # GUI palette entry 240, the dialog background
GREY = vga(31, 31, 31)   # entry 8, the about box background

# Rows from 2 on form a group 600 by 420 from (-100, 0); on 640 by 480 it is
# centred by the offset (120, 30).
DX, DY = 120, 30


def at(x, y):
    return (x + DX, y + DY)


DRAW = at(200 + 30, 400 + 10)
CANCEL = at(300 + 30, 400 + 10)
PALLETE = at(400 + 30, 400 + 10)
WIDTH = at(-100, 235)
WIDTH_FIELD = (WIDTH[0] + 50, WIDTH[1] + 3)
BAILOUT = at(60, 235)                   # edit texts start at the field's corner
BAILOUT_FIELD = (BAILOUT[0] + 50, BAILOUT[1] + 3)
FORMULA_LIST_TOP = at(-100, 0)[1] + 2   # first row below the list's border
FILTER_LIST_TOP = at(-100, 120)[1] + 2
PALLETE_LIST_TOP = at(200, 220)[1] + 2
MENU_OPTIONS = (10, 5)
MENU_ABOUT = (30, 32)
MENU_QUIT = (30, 92)


def row_y(list_top, row):
    """Middle of a list row (8-pixel rows of the library font)."""
    return list_top + 8 * row + 4


def click(s, xy):
    s.move(*xy)
    s.button(1)
    time.sleep(0.2)


def open_dialog(s):
    s.focus()
    s.key("d")
    # The corner is cleared first and the last field drawn last.
    upper_field = at(-10 + 70, 375 + 3)
    wait_until(lambda: (lambda shot: shot.pixel(639, 479) == TEAL and shot.pixel(*upper_field) == WHITE)(
        s.screenshot()), 10, "the parameter dialog")


def selected(shot, list_top, row):
    """A selected list row is drawn inverted: black behind its text's end."""
    return shot.pixel(580, row_y(list_top, row)) == BLACK


def replace_field(s, xy, text):
    click(s, xy)
    s.key("End")
    for _ in range(20):
        s.key("BackSpace", hold=0.03)
    s.type_text(text)


def test_d_opens_the_dialog_and_draw_applies_lists_and_bailout():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        shot = s.screenshot()
        s.save_screenshot("dialog.png")
        # Labels at their centred places, black on the teal background.
        assert s.text_in_colours(*at(-100, 220), "Width", BLACK, TEAL, shot)
        assert s.text_in_colours(*at(400, 320), "Julia Mode", BLACK, TEAL, shot)
        assert s.text_in_colours(*at(-10, 360), "Upper", BLACK, TEAL, shot)
        # Start selections: formula 1, filter 0.
        assert selected(shot, FORMULA_LIST_TOP, 1) and not selected(shot, FORMULA_LIST_TOP, 10)
        assert selected(shot, FILTER_LIST_TOP, 0) and not selected(shot, FILTER_LIST_TOP, 5)

        assert s.text_in_colours(*BAILOUT, "4", BLACK, WHITE, shot)
        click(s, (300, row_y(FORMULA_LIST_TOP, 10)))
        click(s, (300, row_y(FILTER_LIST_TOP, 5)))
        replace_field(s, BAILOUT_FIELD, "16")
        shot = s.screenshot()
        assert s.text_in_colours(*BAILOUT, "16", BLACK, WHITE, shot)
        assert selected(shot, FORMULA_LIST_TOP, 10) and not selected(shot, FORMULA_LIST_TOP, 1)
        assert selected(shot, FILTER_LIST_TOP, 5) and not selected(shot, FILTER_LIST_TOP, 0)
        click(s, DRAW)

        s.wait_complete()
        s.assert_frame(expect_render(formula=10, filter=5, bailout=16), "draw")
        assert s.quit() == 0


def test_cancel_changes_nothing():
    expect_start = expect_render()
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.assert_frame(expect_start, "start")
        open_dialog(s)
        click(s, (300, row_y(FORMULA_LIST_TOP, 10)))
        click(s, (300, row_y(FILTER_LIST_TOP, 5)))
        replace_field(s, BAILOUT_FIELD, "16")
        click(s, CANCEL)
        # No render: the old picture again in the fractal palette, the
        # status lines as before.
        s.wait_complete(timeout=10)  # the progress line is drawn after the picture
        assert s.text_at(ITAB, 45, "Magnif=1.000000e+00, Iterations = 256[^], Bitmap size = 320 by 240")
        s.assert_frame(expect_start, "cancel")
        # Opened again, the dialog shows the state; Draw renders the start
        # picture, so the state still holds formula 1, filter 0, bailout 4.
        open_dialog(s)
        shot = s.screenshot()
        assert selected(shot, FORMULA_LIST_TOP, 1) and selected(shot, FILTER_LIST_TOP, 0)
        assert s.text_in_colours(*BAILOUT, "4", BLACK, WHITE, shot)
        click(s, DRAW)
        s.wait_complete()
        s.assert_frame(expect_start, "draw after cancel")


def test_pallete_applies_the_colours_only():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        click(s, (300, row_y(FORMULA_LIST_TOP, 10)))
        click(s, (400, row_y(PALLETE_LIST_TOP, 2)))  # "03.) Scaled"
        assert selected(s.screenshot(), PALLETE_LIST_TOP, 2)
        click(s, PALLETE)
        # No render: the start picture, now in the Scaled palette.
        s.wait_complete(timeout=10)
        s.assert_frame(expect_render(pallete_type=2), "pallete")
        # The formula was not applied: Draw renders formula 1 again.
        open_dialog(s)
        click(s, DRAW)
        s.wait_complete()
        s.assert_frame(expect_render(pallete_type=2), "draw after pallete")


def test_esc_applies_everything_without_a_render():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        click(s, (300, row_y(FORMULA_LIST_TOP, 10)))
        s.key("Escape")
        # The program goes on (the Esc that closed the dialog does not end
        # it) and shows the old picture.
        s.wait_complete(timeout=10)
        s.assert_frame(expect_render(), "esc")
        time.sleep(0.3)
        s.check_running()
        # Formula 10 was applied: Draw renders it.
        open_dialog(s)
        assert selected(s.screenshot(), FORMULA_LIST_TOP, 10)
        click(s, DRAW)
        s.wait_complete()
        s.assert_frame(expect_render(formula=10), "draw after esc")


def test_a_width_of_zero_is_refused_and_the_size_kept():
    expect_start = expect_render()
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        replace_field(s, WIDTH_FIELD, "0")
        click(s, DRAW)
        s.wait_alert("Width 0 refused.", 10)
        shot = s.screenshot()
        s.save_screenshot("refusal.png")
        assert s.alert_shown("Width, Heigth 1 to 8192; at most 33554432 pixels", shot)
        assert s.alert_shown("The size stays 320 by 240.", shot)
        s.answer_alert("Width 0 refused.")
        s.wait_complete()
        s.assert_frame(expect_start, "after refusal")
        assert s.text_at(ITAB, 45, "Magnif=1.000000e+00, Iterations = 256[^], Bitmap size = 320 by 240")
        # The field shows the size in force again.
        open_dialog(s)
        assert s.text_in_colours(*WIDTH, "320", BLACK, WHITE)


def test_about_box_and_quit_from_the_menu():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        click(s, MENU_OPTIONS)
        click(s, MENU_ABOUT)
        title = "kelvo fractal explorer, by the kelvo developers"
        # Centred on x 320 from y 200 (the group of 40 by 80 centred).
        tx = 320 - 4 * len(title)
        wait_until(lambda: s.text_in_colours(tx, 200, title, WHITE, GREY), 10, "the about box")
        s.save_screenshot("about.png")
        shot = s.screenshot()
        assert s.text_in_colours(320 - 4 * len("Version 1.0, December 2026"), 220,
                                 "Version 1.0, December 2026", WHITE, GREY, shot)
        click(s, (320, 270))  # OK
        wait_until(lambda: s.screenshot().pixel(639, 479) == TEAL, 10, "the dialog again")
        click(s, MENU_OPTIONS)
        click(s, MENU_QUIT)
        assert s.wait_exit() == 0


if __name__ == "__main__":
    run_tests([test_d_opens_the_dialog_and_draw_applies_lists_and_bailout, test_cancel_changes_nothing,
               test_pallete_applies_the_colours_only, test_esc_applies_everything_without_a_render,
               test_a_width_of_zero_is_refused_and_the_size_kept, test_about_box_and_quit_from_the_menu])
