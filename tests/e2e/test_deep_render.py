"""The shipped deep pair (magnification 1e40): opened, it shows the picture
its parameter file renders; one zoom deeper the explorer renders by
perturbation the very picture the core renders for the view it then holds,
which S saves to the last digit."""

import os

from kelvo_e2e import ITAB, KELVO_SOURCE, Session, expect_picture, expect_render, run_tests, wait_until
from test_files import STARTUP_PAIR

DEEP_PAIR = [os.path.join(KELVO_SOURCE, "assets", "startup", "Deep40." + ext) for ext in ("pcx", "prx")]


def deep_lines(path):
    out = {}
    for line in open(path).read().split("\n")[30:]:
        if "=" in line:
            key, value = line.split("=", 1)
            out[key.strip()] = value.strip()
    return out


def test_deep_pair_opens_and_zooms_deeper_by_perturbation():
    with Session(files=STARTUP_PAIR + DEEP_PAIR) as s:
        s.accept_mode()
        s.wait_complete()
        deep_pcx = os.path.join(s.workdir, "Deep40.pcx")
        deep_prx = os.path.join(s.workdir, "Deep40.prx")
        shipped = expect_picture(deep_pcx)
        # The shipped picture is what its parameter file renders.
        assert expect_render(prx=deep_prx).differences(shipped) == 0
        colours = len(set(shipped.data[i:i + 3] for i in range(0, len(shipped.data), 3)))
        assert colours >= 20, colours

        s.focus()
        s.key("o")
        s.wait_file_selector()
        s.type_text("Deep40.pcx")
        s.key("Return")
        s.park_pointer()
        wait_until(lambda: s.frame().differences(shipped) == 0, 15, "the deep picture in the frame")
        s.wait_text(ITAB, 45, "Magnif=1.000000e+40, Iterations = 2000[^], Bitmap size = 320 by 240")

        # A box an eighth of the frame around its centre, accepted: the
        # render at 8e40 runs by perturbation.
        s.drag(300, 240, 320, 240)
        s.button(3)
        s.wait_complete(timeout=120, route="perturbation")
        s.wait_text(ITAB, 45, "Magnif=8.000000e+40, Iterations = 2000[^], Bitmap size = 320 by 240")
        s.park_pointer()
        shot = s.screenshot()

        # S keeps the view to the last digit; the core's render of it is the frame.
        before = set(os.listdir(s.workdir))
        s.focus()
        s.key("s")
        s.wait_file_selector()
        s.key("Return")

        def saved():
            new = [f for f in set(os.listdir(s.workdir)) - before if f.endswith(".prx")]
            return new and "Deep Julia Y" in open(os.path.join(s.workdir, new[0])).read() and new[0]
        wait_until(saved, 15, "the saved parameter file")
        path = os.path.join(s.workdir, saved())
        lines, shipped_lines = deep_lines(path), deep_lines(deep_prx)
        assert float(lines["Deep Width"]) < float(shipped_lines["Deep Width"]) / 7.9, lines
        expected = expect_render(prx=path)
        colours = len(set(expected.data[i:i + 3] for i in range(0, len(expected.data), 3)))
        assert colours >= 20, colours
        s.assert_frame(expected, "deep-zoomed", shot)


if __name__ == "__main__":
    run_tests([test_deep_pair_opens_and_zooms_deeper_by_perturbation])
