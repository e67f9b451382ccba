"""The file commands: S saves a picture with its parameter file, O opens
one, and a bad parameter file from the dialog's menu changes nothing."""

import os
import shutil
import tempfile
import time

from kelvo_e2e import (ALERT_BACK, ALERT_TEXT, ITAB, Session, expect_picture, expect_render, run_tests,
                       shorten_middle, status_columns, wait_until)
from test_files import STARTUP_PAIR, read_prx, status_view_line

# The file saved after the first render of the start values: the start-up
# lines, with c left at the last pixel computed, the bottom right corner.
DEFAULT_SAVE_LINES = [
    "Formula       = 01.) Mandel, z=z*z+c;", "Formula #     = 1", "Filter        = 00.) none",
    "Filter #      = 0", "Left          = -2.333333333333333", "Top           = -1.750000000000000",
    "Right         = 2.333333333333333", "Bottom        = 1.750000000000000", "Max iter      = 256",
    "Bailout       = 4", "Red Start     = 73", "Green Start   = 57", "Blue Start    = 86",
    "Red Steps     = 2", "Green Steps   = 2", "Blue Steps    = 3", "Strands       = 0.100000000000000",
    "Factor        = 1.000000000000000", "Pallete Type  = 0", "Julia mode    = 0",
    "Julia X       = 0.000000000000000", "Julia Y       = 0.000000000000000",
    "Mid X         = 0.000000000000000", "Mid Y         = 0.000000000000000",
    "real c        = 2.333333333333333", "imag c        = 1.750000000000000", "Invert mode   = 0",
    "Lower         = 32", "Upper         = 96", "Factor 2      = 1.000000000000000",
]

DEFAULT_VIEW_LINE = "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00"


def proposed_name(counter):
    t = time.localtime()
    return "%02d_%02d_%02d.pcx" % (t.tm_mon, t.tm_mday, counter)


def open_line(name, width=640):
    """Status line 4; a long name loses its middle so that the line fits."""
    head, tail = "Dialog [D], Reset [R], Open [O] ", ", Save to File [S]"
    room = max(status_columns(width) - len(head) - len(tail), 8)
    return head + shorten_middle(name, room) + tail


def save_with_proposed_name(s):
    """S, then Return in the selector; gives the picture's path once both files exist."""
    s.focus()
    s.key("s")
    s.wait_file_selector()
    name = proposed_name(1)
    assert s.find_text(name, ALERT_TEXT, ALERT_BACK), "the selector does not propose %s" % name
    s.key("Return")
    pcx = os.path.join(s.workdir, name)
    prx = pcx[:-4] + ".prx"
    wait_until(lambda: os.path.exists(pcx) and os.path.exists(prx) and
               open(prx).read().count("\n") == 30, 10, "%s and its parameter file" % name)
    return pcx


def test_save_writes_the_picture_and_its_parameter_file():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        pcx = save_with_proposed_name(s)
        prx = pcx[:-4] + ".prx"
        assert open(prx).read() == "\n".join(DEFAULT_SAVE_LINES) + "\n", open(prx).read()
        # The picture is the frame on the screen, in the fractal palette.
        picture = expect_picture(pcx)
        assert (picture.width, picture.height) == (320, 240)
        s.assert_frame(picture, "saved")
        s.assert_frame(expect_render(), "after-save")
        s.wait_text(ITAB, 60, open_line(os.path.realpath(pcx)))
        # The next save proposes the next counter; cancelling writes nothing.
        s.key("s")
        s.wait_file_selector()
        assert s.find_text(proposed_name(2), ALERT_TEXT, ALERT_BACK)
        s.key("Escape")
        s.wait_complete()
        assert sorted(f for f in os.listdir(s.workdir) if f.endswith((".pcx", ".prx"))) == \
            [os.path.basename(pcx), os.path.basename(prx)]


def test_open_shows_the_saved_picture_and_its_view():
    values = read_prx(STARTUP_PAIR[1])
    with Session(files=STARTUP_PAIR) as s:
        s.accept_mode()
        s.wait_complete()
        pcx = save_with_proposed_name(s)
        saved = expect_picture(pcx)
        # Zoom into the right half of the frame and render.
        s.drag(400, 240, 440, 240)
        s.button(3)
        s.wait_complete()
        s.park_pointer()
        assert not s.text_at(ITAB, 15, status_view_line(values)), "the zoom did not change the view"
        # Open the saved picture: shown at once, with its view, no render.
        s.focus()
        s.key("o")
        s.wait_file_selector()
        s.type_text(os.path.basename(pcx))
        s.key("Return")
        s.wait_text(ITAB, 15, status_view_line(values))
        s.park_pointer()
        wait_until(lambda: s.frame().differences(saved) == 0, 10, "the saved picture in the frame")
        s.wait_text(ITAB, 60, open_line(os.path.realpath(pcx)))


def test_bad_parameter_file_from_the_menu_alerts_and_changes_nothing():
    source = tempfile.mkdtemp(prefix="kelvo-e2e-src-")
    try:
        bad = os.path.join(source, "bad.prx")
        # The start-up pair's parameters, cut after line 18.
        with open(bad, "w") as f:
            f.write("".join(open(STARTUP_PAIR[1]).readlines()[:18]))
        with Session(files=[bad]) as s:
            s.accept_mode()
            s.wait_complete()
            s.focus()
            s.key("d")
            s.click_text("Options")
            s.click_text("Load PRX File")
            s.wait_file_selector()
            s.type_text("bad.prx")
            s.key("Return")
            s.wait_alert("the file ends after line 18; it needs at least 19 lines")
            assert s.alert_shown("Nothing was changed.")
            s.answer_alert("Nothing was changed.")
            # The dialog closes and the unchanged parameters are rendered.
            s.wait_complete()
            s.park_pointer()
            shot = s.screenshot()
            assert s.text_at(ITAB, 15, DEFAULT_VIEW_LINE, shot)
            assert s.text_at(ITAB, 45, "Magnif=1.000000e+00, Iterations = 256[^], Bitmap size = 320 by 240", shot)
            assert s.text_at(ITAB, 60, open_line(""), shot)
            s.assert_frame(expect_render(), "after-bad-prx", shot)
    finally:
        shutil.rmtree(source, ignore_errors=True)


def test_open_of_a_broken_picture_alerts_and_keeps_the_picture():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        saved = os.path.realpath(save_with_proposed_name(s))
        # Truncated: a sound header for 320 by 240, then a few bytes.
        header = bytearray(128)
        header[0:4] = b"\x0a\x05\x01\x08"
        header[8:12] = b"\x3f\x01\xef\x00"
        header[65] = 1
        header[66:68] = b"\x40\x01"
        with open(os.path.join(s.workdir, "broken.pcx"), "wb") as f:
            f.write(bytes(header) + b"\x01" * 900)
        s.focus()
        s.key("o")
        s.wait_file_selector()
        s.type_text("broken.pcx")
        s.key("Return")
        path = os.path.realpath(os.path.join(s.workdir, "broken.pcx"))
        s.wait_alert("Error reading PCX file '%s'" % path)
        s.answer_alert("Error reading PCX file '%s'" % path)
        s.park_pointer()
        shot = s.screenshot()
        s.assert_frame(expect_render(), "after-broken-open", shot)
        assert s.text_at(ITAB, 15, DEFAULT_VIEW_LINE, shot)
        # The name of the picture still shown stays.
        assert s.text_at(ITAB, 60, open_line(saved), shot)


def save_as(s, name):
    """S, then the name typed over the proposed one."""
    s.focus()
    s.key("s")
    s.wait_file_selector()
    for _ in range(len(proposed_name(1))):
        s.key("BackSpace", hold=0.03)
    s.type_text(name)
    s.key("Return")


def test_chosen_names_pick_the_format_and_pair_the_parameter_file():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        path = lambda name: os.path.join(s.workdir, name)
        # No extension: the selector adds ".pcx".
        save_as(s, "PIC")
        wait_until(lambda: os.path.exists(path("PIC.pcx")) and os.path.exists(path("PIC.prx")), 10, "PIC.pcx")
        # ".BMP": a BMP under that name, the parameters beside it as PIC.prx.
        os.remove(path("PIC.prx"))
        save_as(s, "PIC.BMP")
        wait_until(lambda: os.path.exists(path("PIC.BMP")) and os.path.exists(path("PIC.prx")), 10, "PIC.BMP")
        assert open(path("PIC.BMP"), "rb").read(2) == b"BM"
        s.wait_text(ITAB, 60, open_line(os.path.realpath(path("PIC.BMP"))))
        # An extension the library cannot write: an alert, nothing written,
        # and the name of the last picture stays.
        save_as(s, "PIC.xyz")
        s.wait_alert("its extension is not pcx, bmp or tga")
        s.answer_alert("its extension is not pcx, bmp or tga")
        assert not os.path.exists(path("PIC.xyz"))
        s.wait_text(ITAB, 60, open_line(os.path.realpath(path("PIC.BMP"))))


if __name__ == "__main__":
    run_tests([test_save_writes_the_picture_and_its_parameter_file,
               test_open_shows_the_saved_picture_and_its_view,
               test_bad_parameter_file_from_the_menu_alerts_and_changes_nothing,
               test_chosen_names_pick_the_format_and_pair_the_parameter_file,
               test_open_of_a_broken_picture_alerts_and_keeps_the_picture])
