"""The library's boxes in the explorer's hands: the selected entry of every
list (mode selector, dialog lists, file selector) is a solid bar whose text
is the font's glyphs in two colours, also after a selector over the dialog
closed; an open dialog waits without keeping a core busy;
the about box closes with Return and Esc; the load selectors carry titles."""

import os
import time

from kelvo_e2e import (ALERT_BACK, ALERT_TEXT, STARTUP_ALERT, Failure, Session, run_tests, vga,
                       wait_until)
from test_dialog import MENU_ABOUT, MENU_OPTIONS, TEAL, click, open_dialog

WHITE = vga(63, 63, 63)
BLACK = vga(0, 0, 0)
GREY = vga(31, 31, 31)   # the about box background
BAR = ALERT_TEXT         # GUI colour 7: the selection bar of the library's boxes
MENU_LOAD_PRX = (30, 56)
MENU_SAVE_AS = (30, 68)
MENU_GFX_MODE = (30, 20)

FORMULA_1 = "01.) Mandel, z=z*z+c;"
FORMULA_0 = "00.) Test Pattern"


def readable(s, text, fg, bg, what, timeout=10):
    """Waits until text shows whole in fg on bg: every pixel of its 8-pixel
    cells is ink or background, the rows above and below the glyphs too."""
    try:
        return wait_until(lambda: s.find_text(text, fg, bg), timeout, what)
    except Failure:
        s.save_screenshot("unreadable.png")
        raise


def test_mode_selector_and_dialog_lists_show_the_selection_readable():
    with Session() as s:
        s.focus()
        s.wait_mode_selector()
        s.save_screenshot("mode-selector.png")
        readable(s, "Autodetect", WHITE, BAR, "the selected driver")
        readable(s, "640x480", WHITE, BAR, "the selected mode")
        readable(s, "800x600", BAR, WHITE, "a mode not selected")
        s.accept_mode()
        s.wait_complete()

        open_dialog(s)
        s.save_screenshot("dialog-lists.png")
        readable(s, FORMULA_1, WHITE, BLACK, "the selected formula")
        readable(s, "00.) none", WHITE, BLACK, "the selected filter")
        readable(s, "01.) Default Mix", WHITE, BLACK, "the selected palette")
        readable(s, FORMULA_0, BLACK, WHITE, "a formula not selected")

        # Save As from the menu, cancelled: the dialog comes back in its own
        # colours (the selector over it did not put the fractal palette back).
        click(s, MENU_OPTIONS)
        click(s, MENU_SAVE_AS)
        s.wait_file_selector()
        s.key("Escape")
        readable(s, FORMULA_1, WHITE, BLACK, "the selected formula after Save As")
        readable(s, FORMULA_0, BLACK, WHITE, "a formula not selected after Save As")

        # The mode selector from the menu now: in the GUI palette again.
        click(s, MENU_OPTIONS)
        click(s, MENU_GFX_MODE)
        readable(s, "Autodetect", WHITE, BAR, "the selected driver from the menu")
        readable(s, "640x480", WHITE, BAR, "the selected mode from the menu")
        s.key("Escape")
        wait_until(lambda: s.screenshot().pixel(639, 479) == TEAL, 10, "the dialog again")


def test_on_1024_by_768_the_selections_are_readable_too():
    with Session(1024, 768) as s:
        s.focus()
        s.wait_mode_selector()
        readable(s, "Autodetect", WHITE, BAR, "the selected driver")
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.key("d")
        readable(s, FORMULA_1, WHITE, BLACK, "the selected formula")
        readable(s, "01.) Default Mix", WHITE, BLACK, "the selected palette")


def test_file_selector_shows_its_selection_readable_and_the_load_titles():
    with Session() as s:
        open(os.path.join(s.workdir, "A.pcx"), "wb").close()
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.key("o")
        s.wait_file_selector()
        readable(s, "Open Picture", ALERT_TEXT, ALERT_BACK, "the title of Open")
        readable(s, "../", WHITE, BAR, "the selected entry of the file list")
        readable(s, "A.pcx", BAR, WHITE, "an entry not selected")
        s.key("Escape")
        s.wait_complete(timeout=10)
        open_dialog(s)
        click(s, MENU_OPTIONS)
        click(s, MENU_LOAD_PRX)
        s.wait_file_selector()
        readable(s, "Load Parameter File", ALERT_TEXT, ALERT_BACK, "the title of Load PRX File")
        s.key("Escape")
        # Cancelled: the dialog again, in its own colours.
        readable(s, FORMULA_1, WHITE, BLACK, "the dialog again")


def cpu_share(s, seconds=2.0):
    start_cpu, start = s.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    return (s.cpu_seconds() - start_cpu) / (time.monotonic() - start)


def test_boxes_wait_without_busying_a_core():
    with Session() as s:
        s.focus()
        s.wait_mode_selector()
        time.sleep(0.3)
        share = cpu_share(s)
        print("   mode selector: %.1f %% of a core" % (100 * share))
        assert share < 0.10, "the mode selector used %.0f %% of a core" % (100 * share)
        s.key("Return")
        s.wait_alert(STARTUP_ALERT)
        time.sleep(0.3)
        share = cpu_share(s)
        print("   alert: %.1f %% of a core" % (100 * share))
        assert share < 0.10, "the alert used %.0f %% of a core" % (100 * share)
        s.answer_alert(STARTUP_ALERT)
        s.wait_complete()
        s.focus()
        s.key("s")
        s.wait_file_selector()
        time.sleep(0.3)
        share = cpu_share(s)
        print("   file selector: %.1f %% of a core" % (100 * share))
        assert share < 0.10, "the file selector used %.0f %% of a core" % (100 * share)
        s.key("Escape")
        s.wait_complete(timeout=10)
        open_dialog(s)
        time.sleep(0.3)
        share = cpu_share(s)
        print("   dialog open: %.1f %% of a core" % (100 * share))
        assert share < 0.10, "the open dialog used %.0f %% of a core" % (100 * share)
        click(s, MENU_OPTIONS)
        click(s, MENU_ABOUT)
        wait_until(lambda: s.screenshot().pixel(639, 479) == GREY, 10, "the about box")
        time.sleep(0.3)
        share = cpu_share(s)
        print("   about box: %.1f %% of a core" % (100 * share))
        assert share < 0.10, "the about box used %.0f %% of a core" % (100 * share)


def test_about_box_closes_with_return_and_with_esc():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        open_dialog(s)
        for key in ("Return", "Escape"):
            click(s, MENU_OPTIONS)
            click(s, MENU_ABOUT)
            wait_until(lambda: s.screenshot().pixel(639, 479) == GREY, 10, "the about box")
            s.key(key)
            wait_until(lambda: s.screenshot().pixel(639, 479) == TEAL, 10, "the dialog after %s" % key)
            # The dialog stays open: the key closed the about box only.
            time.sleep(0.5)
            assert s.screenshot().pixel(639, 479) == TEAL, "%s closed the dialog too" % key
        s.check_running()


if __name__ == "__main__":
    run_tests([test_mode_selector_and_dialog_lists_show_the_selection_readable,
               test_file_selector_shows_its_selection_readable_and_the_load_titles,
               test_on_1024_by_768_the_selections_are_readable_too,
               test_boxes_wait_without_busying_a_core,
               test_about_box_closes_with_return_and_with_esc])
