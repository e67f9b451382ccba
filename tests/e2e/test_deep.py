"""A view past double precision with formula 04: the explorer draws it by
perturbation, zooms and undoes at that depth, and the dialog closed without
editing keeps the exact centre, which the saved parameter file holds to the
last digit."""

import os
import shutil
import tempfile

from kelvo_e2e import ITAB, KELVO_SOURCE, Session, run_tests, vga, wait_until

STARTUP_DIR = os.path.join(KELVO_SOURCE, "assets", "startup")
CX = "-0.743643887037158704752191506114774"
CY = "0.131825904205311970493132056385139"


def deep_startup_files(d):
    """The shipped start-up picture with its parameter file moved to a view
    of magnification 1e30 (the start-up view's shape) around (CX, CY), with
    formula 04, drawn there by perturbation."""
    lines = open(os.path.join(STARTUP_DIR, "StartUp.prx")).read().split("\n")[:30]
    lines[0] = "Formula       = 04.) Kelvo, z=((z*z)/(1+z))+c"
    lines[1] = "Formula #     = 4"
    added = [("Deep Bits", "192"), ("Deep Center X", CX), ("Deep Center Y", CY),
             ("Deep Width", "4.6666666666666667e-30"), ("Deep Height", "3.5e-30"),
             ("Deep Mid X", CX), ("Deep Mid Y", CY)]
    with open(os.path.join(d, "StartUp.prx"), "w") as f:
        f.write("\n".join(lines + ["%-14s= %s" % kv for kv in added]) + "\n")
    return [os.path.join(STARTUP_DIR, "StartUp.pcx"), os.path.join(d, "StartUp.prx")]


def magnif_line(mag):
    return "Magnif=%s, Iterations = 1024[^], Bitmap size = 320 by 240" % mag


def deep_lines(path):
    out = {}
    for line in open(path).read().split("\n")[30:]:
        if "=" in line:
            key, value = line.split("=", 1)
            out[key.strip()] = value.strip()
    return out


def test_deep_view_of_04_zooms_undoes_and_keeps_its_centre_through_the_dialog():
    files = tempfile.mkdtemp(prefix="kelvo-e2e-deep-")
    try:
        with Session(files=deep_startup_files(files)) as s:
            workdir = s.workdir
            s.accept_mode(dismiss_startup_alert=False)
            # Drawn by perturbation: the render completes.
            s.wait_complete(timeout=120)
            shot = s.screenshot()
            assert s.text_at(ITAB, 45, magnif_line("1.000000e+30"), shot)
            assert s.text_at(ITAB, 15, "Left=-7.436439e-01, Top=1.318259e-01, xmid=-7.436439e-01, "
                             "ymid=1.318259e-01   ", shot)

            # The dialog closed with Esc, nothing edited; then S saves.
            s.focus()
            s.key("d")
            # The corner is cleared first and the last field (Upper) drawn last.
            upper = (120 - 10 + 70, 30 + 375 + 3)
            wait_until(lambda: (lambda shot: shot.pixel(639, 479) == vga(11, 28, 38) and
                                shot.pixel(*upper) == vga(63, 63, 63))(s.screenshot()), 10, "the parameter dialog")
            s.key("Escape")
            s.wait_text(ITAB, 45, magnif_line("1.000000e+30"))
            s.wait_complete(timeout=120)
            s.focus()
            s.key("s")
            s.wait_file_selector()
            s.key("Return")
            wait_until(lambda: [f for f in os.listdir(workdir) if f.endswith(".prx") and f != "StartUp.prx"],
                       10, "the saved parameter file")
            saved = [f for f in os.listdir(workdir) if f.endswith(".prx") and f != "StartUp.prx"][0]
            path = os.path.join(workdir, saved)
            wait_until(lambda: "Deep Julia Y" in open(path).read(), 10, "the added lines of " + saved)
            lines = deep_lines(path)
            # The centre the dialog was given back is the exact one.
            assert lines["Deep Center X"] == CX, lines
            assert lines["Deep Center Y"] == CY, lines
            assert lines["Deep Mid X"] == CX, lines
            assert lines["Deep Mid Y"] == CY, lines
            assert open(path).read().split("\n")[22] == "Mid X         = -0.743643887037159"

            # A box an eighth of the frame, accepted: eight times deeper.
            s.drag(300, 240, 320, 240)
            s.button(3)
            s.wait_text(ITAB, 45, magnif_line("8.000000e+30"))
            s.wait_complete(timeout=120)
            s.focus()
            s.key("u")
            s.wait_text(ITAB, 45, magnif_line("1.000000e+30"))
            s.wait_complete(timeout=120)
    finally:
        shutil.rmtree(files, ignore_errors=True)


if __name__ == "__main__":
    run_tests([test_deep_view_of_04_zooms_undoes_and_keeps_its_centre_through_the_dialog])
