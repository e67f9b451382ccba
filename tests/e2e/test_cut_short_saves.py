"""What a save killed between its two renames leaves (the new picture
beside the old parameter file, the old picture kept, the new parameter file
under its temporary name) is put right when the pair is opened, at start-up
or with O, and an alert says so once."""

import os
import shutil
import tempfile

from kelvo_e2e import ITAB, Session, expect_picture, expect_render, run_tests, wait_until
from test_file_commands import open_line, save_as
from test_files import STARTUP_PAIR, read_prx, status_view_line

CUT_SHORT = "An earlier save was cut short:"
PUT_BACK = "The files as they were before it are back."


def leave_a_save_cut_short(workdir, stem):
    """The shipped pair as STEM's old pair, and a half-done save over it."""
    old_pcx, old_prx = STARTUP_PAIR
    pcx = os.path.join(workdir, stem + ".pcx")
    prx = os.path.join(workdir, stem + ".prx")
    shutil.copy(old_prx, prx)
    os.link(prx, os.path.join(workdir, stem + ".keep-Ab12Cd.prx"))
    shutil.copy(old_pcx, os.path.join(workdir, stem + ".keep-Ab12Cd.pcx"))
    with open(pcx, "wb") as f:
        f.write(b"half-saved picture")
    with open(os.path.join(workdir, stem + ".part-Ab12Cd.prx"), "w") as f:
        f.write("new parameters\n")


def pair_is_the_shipped_one(workdir, stem):
    names = sorted(n for n in os.listdir(workdir) if n.startswith(stem + "."))
    assert names == [stem + ".pcx", stem + ".prx"], names
    for path, shipped in zip((stem + ".pcx", stem + ".prx"), STARTUP_PAIR):
        with open(os.path.join(workdir, path), "rb") as a, open(shipped, "rb") as b:
            assert a.read() == b.read(), path


def test_startup_puts_the_last_whole_pair_back_and_says_so_once():
    values = read_prx(STARTUP_PAIR[1])
    workdir = tempfile.mkdtemp(prefix="kelvo-e2e-")
    try:
        leave_a_save_cut_short(workdir, "StartUp")
        with Session(workdir=workdir) as s:
            s.accept_mode(dismiss_startup_alert=False)
            s.wait_alert(CUT_SHORT)
            assert s.alert_shown(PUT_BACK)
            s.answer_alert(CUT_SHORT)
            # Then the pair loads as if nothing had happened.
            s.wait_complete()
            s.park_pointer()
            shot = s.screenshot()
            assert not s.alert_shown(CUT_SHORT, shot)
            assert s.text_at(ITAB, 15, status_view_line(values), shot), status_view_line(values)
            s.assert_frame(expect_picture(STARTUP_PAIR[0]), "startup-after-repair", shot)
            pair_is_the_shipped_one(workdir, "StartUp")
            assert s.quit() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_open_puts_the_last_whole_pair_back_and_says_so_once():
    values = read_prx(STARTUP_PAIR[1])
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        leave_a_save_cut_short(s.workdir, "pic")
        s.focus()
        s.key("o")
        s.wait_file_selector()
        s.type_text("pic.pcx")
        s.key("Return")
        s.wait_alert(CUT_SHORT)
        assert s.alert_shown(PUT_BACK)
        s.answer_alert(CUT_SHORT)
        s.wait_text(ITAB, 15, status_view_line(values))
        s.park_pointer()
        shipped = expect_picture(STARTUP_PAIR[0])
        wait_until(lambda: s.frame().differences(shipped) == 0, 10, "the old picture in the frame")
        s.wait_text(ITAB, 60, open_line(os.path.realpath(os.path.join(s.workdir, "pic.pcx"))))
        assert not s.alert_shown(CUT_SHORT)
        pair_is_the_shipped_one(s.workdir, "pic")


def test_save_over_a_save_cut_short_says_so_and_saves_the_whole_pair():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        leave_a_save_cut_short(s.workdir, "pic")
        save_as(s, "pic.pcx")
        s.wait_alert(CUT_SHORT)
        assert s.alert_shown(PUT_BACK)
        s.answer_alert(CUT_SHORT)
        pcx, prx = (os.path.join(s.workdir, "pic" + ext) for ext in (".pcx", ".prx"))
        s.wait_text(ITAB, 60, open_line(os.path.realpath(pcx)))
        # The new pair, whole, and nothing else of that name.
        assert sorted(n for n in os.listdir(s.workdir) if n.startswith("pic.")) == ["pic.pcx", "pic.prx"]
        assert open(prx).read().count("\n") == 30
        s.assert_frame(expect_picture(pcx), "saved-after-repair")
        s.assert_frame(expect_render(), "render-after-repair")
        assert not s.alert_shown(CUT_SHORT)


if __name__ == "__main__":
    run_tests([test_startup_puts_the_last_whole_pair_back_and_says_so_once,
               test_open_puts_the_last_whole_pair_back_and_says_so_once,
               test_save_over_a_save_cut_short_says_so_and_saves_the_whole_pair])
