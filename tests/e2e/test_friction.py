"""The explorer's answers to a first session: a changed iteration limit
says how to draw and Return draws it; a click without a drag is no zoom;
a stopped render says so; Esc asks before quitting; the picture keeps its
colours under the file selector; a save says what it wrote, lists PNG
pictures too and shortens long names; the dialog shows the bitmap in force."""

import os
import time

from kelvo_e2e import (ALERT_BACK, ALERT_TEXT, ITAB, NOTE_Y, QUIT_QUESTION, Session, expect_render, run_tests,
                       shorten_middle, status_columns, vga, wait_until)
from test_dialog import BLACK, DRAW, WHITE, WIDTH, at, click, open_dialog
from test_file_commands import open_line, proposed_name
from test_navigation import (CLICK, START, box, inside_a_slow_render, line1, line2, line3, mag_of, started,
                             stopped_line_shown, view_settings, wait_rendered, zoom)

KEY_LINE = "Color Cycle [C], Undo [U], 1920 by 1440 [2], 2400 by 1800 [3]"
DRAW_NOTE = "Iterations changed: right click or Return: draw"
# Black, white, dark grey, grey and teal, as the GUI palette has them.
INTERFACE_COLOURS = {vga(0, 0, 0), vga(63, 63, 63), vga(16, 16, 16), vga(31, 31, 31), vga(11, 28, 38)}


def test_return_after_page_up_draws_with_the_doubled_limit():
    with Session() as s:
        started(s)
        s.park_pointer()
        before = s.frame()
        s.key("Prior")
        s.wait_text(ITAB, 45, line3(1.0, 512))
        s.wait_text(ITAB, NOTE_Y, DRAW_NOTE)
        s.park_pointer()
        assert s.frame().differences(before) == 0, "the picture changed before a draw"
        s.key("Return")
        s.wait_text(ITAB, NOTE_Y, KEY_LINE)  # the note goes with the render
        s.wait_complete()
        s.assert_frame(expect_render(maxit=512), "limit 512")
        # Down, then the right button draws too.
        s.key("Down")
        s.wait_text(ITAB, NOTE_Y, DRAW_NOTE)
        s.button(3)
        s.wait_text(ITAB, NOTE_Y, KEY_LINE)
        s.wait_complete()
        s.assert_frame(expect_render(maxit=502), "limit 502")


def test_a_box_of_no_size_changes_nothing():
    box_view, centre = zoom(START, CLICK, 340)
    with Session() as s:
        started(s)
        s.drag(CLICK[0], CLICK[1], 340, CLICK[1])
        s.button(3)
        wait_rendered(s, box_view, centre)
        mag = mag_of(box_view)
        # K clears the screen: a render would bring the picture back.
        s.key("k")
        s.park_pointer()
        wait_until(lambda: not any(s.frame().data), 10, "a black frame after K")
        # A click without a drag, then the right button.
        p = (300, 200)
        s.move(*p)
        s.button(1)
        _, click_centre = zoom(box_view, p, p[0])
        s.wait_text(ITAB, 15, line1(box_view, click_centre), timeout=10)
        s.button(3)
        time.sleep(1.0)
        s.park_pointer()
        shot = s.screenshot()
        frame = s.frame(shot=shot)
        # Black but for the click's own point (the box of no size in XOR).
        lit = [(x, y) for y in range(frame.height) for x in range(frame.width) if frame.pixel(x, y) != (0, 0, 0)]
        left, top = s.frame_box()
        assert all(abs(x + left - p[0]) <= 1 and abs(y + top - p[1]) <= 1 for x, y in lit), lit[:5]
        assert s.text_at(ITAB, 45, line3(mag, 256), shot), "the magnification changed"
        assert s.text_at(ITAB, 30, line2(box_view), shot), "the view changed"
        # Return draws the view itself again.
        s.key("Return")
        wait_rendered(s, box_view, click_centre)
        s.assert_frame(expect_render(**view_settings(box_view)), "the view kept")


def test_esc_stops_a_render_then_asks_and_a_second_esc_quits():
    with inside_a_slow_render() as (s, slow, slow_centre):
        s.key("Escape")
        wait_until(lambda: stopped_line_shown(s), 10, "the closing line of a stopped render")
        # The Esc that stopped the render asks nothing.
        time.sleep(0.5)
        s.check_running()
        assert s.text_at(ITAB, NOTE_Y, KEY_LINE), "a question after the Esc that stopped the render"
        s.key("Escape")
        s.wait_quit_question()
        s.key("Escape")
        assert s.wait_exit() == 0


def test_esc_then_another_key_stays_and_return_quits():
    with Session() as s:
        started(s)
        s.key("Escape")
        s.wait_quit_question()
        # J answers "stay" and does nothing else: no Julia set.
        s.key("j")
        s.wait_text(ITAB, NOTE_Y, KEY_LINE)
        time.sleep(0.5)
        s.check_running()
        assert s.text_at(ITAB, 30, line2(START, jul=0))
        s.park_pointer()
        s.assert_frame(expect_render(), "still the start picture")
        s.key("Escape")
        s.wait_quit_question()
        s.key("Return")
        assert s.wait_exit() == 0


def test_save_lists_png_keeps_the_colours_and_says_what_it_wrote():
    with Session() as s:
        for name in ("A.png", "B.pcx", "C.txt"):
            open(os.path.join(s.workdir, name), "wb").close()
        started(s)
        s.park_pointer()
        s.key("s")
        s.wait_file_selector()
        shot = s.screenshot()
        assert s.find_text("A.png", ALERT_TEXT, ALERT_BACK, shot), "no .png in the save selector"
        assert s.find_text("B.pcx", ALERT_TEXT, ALERT_BACK, shot)
        assert not s.find_text("C.txt", ALERT_TEXT, ALERT_BACK, shot)
        # The selector's box lets the picture show through: every pixel of
        # the frame is the picture's own colour or one of the interface's.
        want = expect_render()
        got = s.frame(shot=shot)
        own = foreign = 0
        for y in range(want.height):
            for x in range(want.width):
                c = got.pixel(x, y)
                if c == want.pixel(x, y):
                    own += 1
                elif c not in INTERFACE_COLOURS:
                    foreign += 1
        assert foreign == 0, "%d pixels of the frame in neither colours" % foreign
        assert own > want.width * want.height // 5, ("too little of the picture shows", own)
        s.key("Return")
        pcx = os.path.realpath(os.path.join(s.workdir, proposed_name(1)))
        prx = pcx[:-4] + ".prx"
        each = (status_columns() - len("Saved  and ")) // 2
        note = "Saved %s and %s" % (shorten_middle(pcx, each), shorten_middle(prx, each))
        s.wait_text(ITAB, NOTE_Y, note)
        assert os.path.exists(pcx) and os.path.exists(prx)
        # The long name on line 4 lost its middle, not its end.
        assert s.text_at(ITAB, 60, open_line(pcx)), open_line(pcx)


def test_the_dialog_shows_the_bitmap_in_force_and_draw_keeps_it():
    with Session() as s:
        started(s)
        s.key("3")
        s.wait_text(ITAB, 45, line3(1.0, 256, (2400, 1800)))
        s.wait_complete(1800)
        open_dialog(s)
        shot = s.screenshot()
        assert s.text_in_colours(*WIDTH, "2400", BLACK, WHITE, shot)
        assert s.text_in_colours(*at(-20, 235), "1800", BLACK, WHITE, shot)
        click(s, DRAW)
        s.wait_text(ITAB, 45, line3(1.0, 256, (2400, 1800)))
        s.wait_complete(1800)
        s.assert_frame(expect_render(WIDTH_BM=2400, HEIGTH_BM=1800), "2400x1800 in its 320x240 frame")


def test_an_alert_shortens_a_long_name_in_the_middle():
    with Session() as s:
        started(s)
        s.key("o")
        s.wait_file_selector()
        name = os.path.join(os.path.realpath(s.workdir), "a-picture-name-far-too-long-for-one-line-"
                            "of-an-alert-box-on-this-screen.pcx")
        # The selector opens in the work dir: type the rest of the path.
        s.type_text(name[len(os.path.realpath(s.workdir)) + 1:])
        s.key("Return")
        columns = (640 - 32) // 8
        first = "Error reading PCX file '%s'" % name
        s.wait_alert(shorten_middle(first, columns))
        shot = s.screenshot()
        assert len(first) > columns and len(name) > columns
        assert s.alert_shown(shorten_middle(name, columns), shot)
        s.answer_alert(shorten_middle(first, columns))
        s.check_running()


if __name__ == "__main__":
    run_tests([test_return_after_page_up_draws_with_the_doubled_limit, test_a_box_of_no_size_changes_nothing,
               test_esc_stops_a_render_then_asks_and_a_second_esc_quits,
               test_esc_then_another_key_stays_and_return_quits,
               test_save_lists_png_keeps_the_colours_and_says_what_it_wrote,
               test_the_dialog_shows_the_bitmap_in_force_and_draw_keeps_it,
               test_an_alert_shortens_a_long_name_in_the_middle])
