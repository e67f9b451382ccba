"""A view past double precision: the explorer says why it draws nothing new,
zooms and undoes at that depth, and the dialog closed without editing keeps
the exact centre, which the saved parameter file holds to the last digit."""

import decimal
import os
import shutil
import tempfile

import time

from kelvo_e2e import (ITAB, KELVO_SOURCE, Session, closing_line, expect_render, run_tests, vga,
                       wait_until)

STARTUP_DIR = os.path.join(KELVO_SOURCE, "assets", "startup")
CX = "-0.743643887037158704752191506114774"
CY = "0.131825904205311970493132056385139"
# Where formula 04's colours (filter 5, maxit 1024) change, found by halving
# in MPFR: its view at 1e20 shows the edge.
EDGE_X = "0.1278813201118948086849184605816461919049"
EDGE_Y = "0.542553191489361541499647501041181385517120361328125"


FORMULA_04 = "04.) Kelvo, z=((z*z)/(1+z))+c"


def deep_startup_files(d, exp10=30, maxit=None, cx=CX, cy=CY, formula=(4, FORMULA_04)):
    """The shipped start-up picture with its parameter file moved to a view
    of magnification 1e30 (or 10^exp10; the start-up view's shape) around
    (cx, cy), with formula 04 (or formula's number and name): on two-double
    numbers within their reach (1e20), by perturbation past it (1e30)."""
    lines = open(os.path.join(STARTUP_DIR, "StartUp.prx")).read().split("\n")[:30]
    lines[0] = "Formula       = " + formula[1]
    lines[1] = "Formula #     = %d" % formula[0]
    if maxit is not None:
        lines[8] = "Max iter      = %d" % maxit
    added = [("Deep Bits", "192"), ("Deep Center X", cx), ("Deep Center Y", cy),
             ("Deep Width", "4.6666666666666667e-%d" % exp10), ("Deep Height", "3.5e-%d" % exp10),
             ("Deep Mid X", cx), ("Deep Mid Y", cy)]
    with open(os.path.join(d, "StartUp.prx"), "w") as f:
        f.write("\n".join(lines + ["%-14s= %s" % kv for kv in added]) + "\n")
    return [os.path.join(STARTUP_DIR, "StartUp.pcx"), os.path.join(d, "StartUp.prx")]


def placed(text, decimals):
    """The decimal text rounded to so many decimals (half to even)."""
    with decimal.localcontext() as ctx:
        ctx.prec = 200
        return str(decimal.Decimal(text).quantize(decimal.Decimal(1).scaleb(-decimals),
                                                  rounding=decimal.ROUND_HALF_EVEN))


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
            # Drawn by perturbation: the render completes and says so.
            s.wait_complete(timeout=120, route="perturbation")
            shot = s.screenshot()
            assert s.text_at(ITAB, 45, magnif_line("1.000000e+30"), shot)
            # Seven digits cannot place this centre: it shows with the 32
            # decimals whose last counts at most a pixel (4.67e-30 / 320).
            assert s.text_at(ITAB, 15, "xmid=%s" % placed(CX, 32), shot), placed(CX, 32)
            assert s.text_at(ITAB, 30, "ymid=%s, Julia [J]=0, Invert [I]=0" % placed(CY, 32), shot)

            # The dialog closed with Esc, nothing edited; then S saves.
            s.focus()
            s.key("d")
            # The corner is cleared first and the last field (Upper) drawn last.
            upper = (120 - 10 + 70, 30 + 375 + 3)
            wait_until(lambda: (lambda shot: shot.pixel(639, 479) == vga(11, 28, 38) and
                                shot.pixel(*upper) == vga(63, 63, 63))(s.screenshot()), 10, "the parameter dialog")
            # Mid X and Mid Y show their long texts from the start: sign,
            # point and the leading digits, as many as the field holds.
            shot = s.screenshot()
            for (x, y), text in (((120 + 200, 30 + 375), CX), ((120 + 300, 30 + 375), CY)):
                assert s.text_in_colours(x, y, text[:10], vga(0, 0, 0), vga(63, 63, 63), shot), text[:10]
            s.key("Escape")
            s.wait_text(ITAB, 45, magnif_line("1.000000e+30"))
            s.wait_complete(timeout=120, route="perturbation")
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
            s.wait_complete(timeout=120, route="perturbation")
            s.focus()
            s.key("u")
            s.wait_text(ITAB, 45, magnif_line("1.000000e+30"))
            s.wait_complete(timeout=120, route="perturbation")
    finally:
        shutil.rmtree(files, ignore_errors=True)


def test_two_double_view_draws_the_cores_picture_and_stops_on_space():
    files = tempfile.mkdtemp(prefix="kelvo-e2e-deep-")
    try:
        # At 1e20 formula 04 is drawn on two-double numbers: the frame is the
        # core's picture of the view, and the closing line names the route.
        with Session(files=deep_startup_files(files, exp10=20, cx=EDGE_X, cy=EDGE_Y)) as s:
            s.accept_mode(dismiss_startup_alert=False)
            s.wait_complete(route="two-double")
            s.park_pointer()
            expected = expect_render(prx=os.path.join(s.workdir, "StartUp.prx"))
            colours = len(set(expected.data[i:i + 3] for i in range(0, len(expected.data), 3)))
            assert colours >= 2, colours
            s.assert_frame(expected, "two-double")
        stops_on_space(files, 20, FORMULA_04, "two-double")
    finally:
        shutil.rmtree(files, ignore_errors=True)


def stops_on_space(files, exp10, formula, route, cx="0.01", cy="0.01", then=None):
    """Around a point whose orbits never end, with a limit of 2e9 steps:
    only Space ends the render, and it does at once. With `then` (a key and
    the route it leads to), that key after the stop starts the view again,
    and Space stops that render too."""
    number = int(formula[:2])
    with Session(files=deep_startup_files(files, exp10=exp10, maxit=2000000000, cx=cx, cy=cy,
                                          formula=(number, formula))) as s:
        s.accept_mode(dismiss_startup_alert=False)
        bottom = s.height - 15
        for key, named in [(None, route)] + ([then] if then else []):
            if key:
                s.key(key)
            wait_until(lambda: s.text_at(ITAB, bottom, "%=0 kr=00, kc=00"), 20, "the render under way")
            s.focus()
            t0 = time.time()
            s.key("space")

            def stopped():
                # kr and kc 06, the row past the bitmap, some share below 100.
                shot = s.screenshot()
                return any(s.text_at(ITAB + 8 * (2 + digits), bottom,
                                     " kr=06, kc=06, Row = 244 [Stopped, %s]      " % named, shot)
                           for digits in (1, 2))
            wait_until(stopped, 10, "the closing line of the stopped render on %s" % named)
            print("[ figure ] %s: closing line %.0f ms after Space (screenshots included)" %
                  (named, (time.time() - t0) * 1e3))


def test_perturbation_and_mpfr_views_stop_on_space():
    files = tempfile.mkdtemp(prefix="kelvo-e2e-deep-")
    try:
        # The Phoenix map 03 by perturbation (its pixels on the vector lanes);
        # Nova 05 by perturbation, then after B with every pixel in MPFR
        # (around a point where it converges to no root).
        stops_on_space(files, 40, "03.) Ushiki's Phoenix, z=z*z-.5*z+c; z=z*z-.5*z2+c; z2=z; z=z1", "perturbation")
        stops_on_space(files, 60, "05.) Newton variation, z=((z*z*z-z-1)/(3*z*z-1)-z)*c;", "perturbation",
                       cx="-1.25", cy="0.75", then=("b", "MPFR"))
    finally:
        shutil.rmtree(files, ignore_errors=True)


def test_v_turns_verified_counts_on_and_the_closing_line_counts_them():
    files = tempfile.mkdtemp(prefix="kelvo-e2e-deep-")
    try:
        # Formula 01 at 1e30 in the seahorse valley, where the doubles of the
        # offsets lose some counts: V draws the view again with verified
        # counts, and the closing line says how many were counted again.
        with Session(files=deep_startup_files(files, exp10=30, maxit=30000,
                                              formula=(1, "01.) Mandel, z=z*z+c;"))) as s:
            s.accept_mode(dismiss_startup_alert=False)
            s.wait_complete(route="perturbation", timeout=120)
            s.park_pointer()
            s.focus()
            s.key("v")
            bottom = s.height - 15
            head = "%=100 kr=04, kc=04, Row = 243 [Complete, "
            tail = " recomputed, 0 uncertain]     "

            def counted():
                # The count of pixels counted again: some, at most all.
                shot = s.screenshot()
                if not s.text_at(ITAB, bottom, head, shot):
                    return False
                return any(s.text_at(ITAB + 8 * (len(head) + digits), bottom, tail, shot) for digits in range(1, 6))
            wait_until(counted, 180, "the closing line with the verified counts")
            # V again: the plain render's line.
            s.key("v")
            s.wait_complete(route="perturbation", timeout=120)
    finally:
        shutil.rmtree(files, ignore_errors=True)


if __name__ == "__main__":
    run_tests([test_deep_view_of_04_zooms_undoes_and_keeps_its_centre_through_the_dialog,
               test_two_double_view_draws_the_cores_picture_and_stops_on_space,
               test_perturbation_and_mpfr_views_stop_on_space,
               test_v_turns_verified_counts_on_and_the_closing_line_counts_them])
