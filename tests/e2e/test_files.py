"""The start-up picture: the shipped pair, a missing and a broken one."""

import os
import shutil
import tempfile

from kelvo_e2e import (ALERT_BACK, ALERT_TEXT, ITAB, KELVO_SOURCE, STARTUP_ALERT, Session, expect_picture,
                       expect_render, run_tests)

STARTUP_DIR = os.path.join(KELVO_SOURCE, "assets", "startup")
STARTUP_PAIR = [os.path.join(STARTUP_DIR, "StartUp.pcx"), os.path.join(STARTUP_DIR, "StartUp.prx")]

# Lines of the parameter file by position, with the state name each sets.
PRX_FIELDS = [None, ("formula", int), None, ("filter", int), ("minx", float), ("miny", float),
              ("maxx", float), ("maxy", float), ("maxit", int), ("bailout", int),
              ("nRedStart", int), ("nGrnStart", int), ("nBluStart", int), ("redStep", int),
              ("grnStep", int), ("bluStep", int), ("dStrands", float), ("dFactor", float),
              ("pallete_type", int), ("jul", int), ("CRMID_JUL", float), ("CIMID_JUL", float),
              ("CRMID", float), ("CIMID", float), ("c_re", float), ("c_im", float),
              ("bInvert", int), ("m_lower", int), ("m_upper", int), ("dFactor_2", float)]


def read_prx(path):
    """The values of a parameter file as written (30 lines, key = value)."""
    lines = open(path).read().split("\n")
    values = {}
    for field, line in zip(PRX_FIELDS, lines):
        if field:
            name, kind = field
            values[name] = kind(line.split("=", 1)[1])
    return values


def status_view_line(v):
    return "Left=%e, Top=%e, xmid=%e, ymid=%e   " % (v["minx"], v["miny"], v["CRMID"], v["CIMID"])


def render_settings(v):
    """What the render after loading the file uses: the file's values, with
    jul_save = jul as the reader sets it."""
    s = dict(v)
    s["jul_save"] = s["jul"]
    return s


def test_startup_pair_is_shown_and_recomputed_without_alert():
    values = read_prx(STARTUP_PAIR[1])
    picture = expect_picture(STARTUP_PAIR[0])
    assert (picture.width, picture.height) == (320, 240)
    with Session(files=STARTUP_PAIR) as s:
        s.accept_mode(dismiss_startup_alert=False)
        # The first pass starts over the loaded picture, with its palette.
        s.wait_complete()
        s.park_pointer()
        shot = s.screenshot()
        assert not s.alert_shown(STARTUP_ALERT, shot)
        s.save_screenshot("startup-pair.png")
        assert s.text_at(ITAB, 15, status_view_line(values), shot), status_view_line(values)
        assert s.text_at(ITAB, 60, "Dialog [D], Reset [R], Open [O] StartUp.pcx, Save to File [S]", shot)
        # The render recomputes the picture from its parameters ...
        s.assert_frame(expect_render(**render_settings(values)), "startup-render", shot)
        # ... and the shipped picture is that very render (else run
        # kelvo_make_startup assets/startup again).
        s.assert_frame(picture, "startup-shipped", shot)
        assert s.quit() == 0


def test_missing_startup_picture_alerts_then_renders_the_start_values():
    with Session() as s:
        s.accept_mode(dismiss_startup_alert=False)
        s.wait_alert(STARTUP_ALERT)
        shot = s.screenshot()
        # The alert's other two lines are the name itself.
        assert s.find_text("StartUp.pcx", ALERT_TEXT, ALERT_BACK, shot)
        s.answer_alert(STARTUP_ALERT)
        s.wait_complete()
        s.park_pointer()
        shot = s.screenshot()
        assert s.text_at(ITAB, 15, "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00",
                         shot)
        # No picture is held, so no name is shown.
        assert s.text_at(ITAB, 60, "Dialog [D], Reset [R], Open [O] , Save to File [S]", shot)
        s.assert_frame(expect_render(), "default-after-alert", shot)


def test_broken_startup_picture_alerts_and_keeps_running():
    workdir = tempfile.mkdtemp(prefix="kelvo-e2e-")
    try:
        # A header that claims a 65535 by 65535 picture, and no data.
        header = bytearray(128)
        header[0:4] = b"\x0a\x05\x01\x08"
        header[8:12] = b"\xfe\xff\xfe\xff"
        header[65] = 1
        with open(os.path.join(workdir, "StartUp.pcx"), "wb") as f:
            f.write(bytes(header) + b"\xff" * 2000)
        shutil.copy(STARTUP_PAIR[1], workdir)
        with Session(workdir=workdir) as s:
            s.accept_mode(dismiss_startup_alert=False)
            s.wait_alert(STARTUP_ALERT)
            s.answer_alert(STARTUP_ALERT)
            s.wait_complete()
            s.assert_frame(expect_render(), "default-after-broken")
            s.check_running()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_startup_picture_without_parameter_file_keeps_the_start_values():
    with Session(files=STARTUP_PAIR[:1]) as s:
        s.accept_mode(dismiss_startup_alert=False)
        s.wait_alert("Error, opening parameter file: 'StartUp.prx'")
        s.park_pointer()  # the pointer starts in the middle, over the third line
        shot = s.screenshot()
        assert s.alert_shown("pcx_name = 'StartUp.pcx'", shot)
        assert s.alert_shown("Yep, OK", shot)
        s.answer_alert("Yep, OK")
        s.wait_complete()
        s.park_pointer()
        shot = s.screenshot()
        assert s.text_at(ITAB, 15, "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00",
                         shot)
        assert s.text_at(ITAB, 60, "Dialog [D], Reset [R], Open [O] StartUp.pcx, Save to File [S]", shot)
        # The picture's own palette is the generated default one.
        s.assert_frame(expect_render(), "startup-without-prx", shot)


if __name__ == "__main__":
    run_tests([test_startup_pair_is_shown_and_recomputed_without_alert,
               test_missing_startup_picture_alerts_then_renders_the_start_values,
               test_broken_startup_picture_alerts_and_keeps_running,
               test_startup_picture_without_parameter_file_keeps_the_start_values])
