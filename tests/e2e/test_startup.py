"""Start-up: the first picture, the frame, the status lines, Esc and cancel."""

import os

from kelvo_e2e import ITAB, Session, expect_render, run_tests


def test_first_render_matches_core_and_esc_exits_zero():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.park_pointer()
        shot = s.screenshot()
        s.save_screenshot("startup.png")
        # Frame rectangle one pixel outside the 320x240 picture at (160, 120).
        for x, y in [(159, 119), (480, 119), (159, 360), (480, 360), (320, 119), (159, 240)]:
            assert shot.pixel(x, y) == (255, 255, 255), (x, y, shot.pixel(x, y))
        # Screen border.
        for x, y in [(0, 0), (639, 0), (0, 479), (639, 479), (320, 0)]:
            assert shot.pixel(x, y) == (255, 255, 255), (x, y, shot.pixel(x, y))
        s.assert_frame(expect_render(), "startup", shot)
        assert s.text_at(ITAB, 15, "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00", shot)
        assert s.text_at(ITAB, 45, "Magnif=1.000000e+00, Iterations = 256[^], Bitmap size = 320 by 240", shot)
        assert s.text_at(ITAB, 75, "Color Cycle [C], Undo [U], 1920 by 1440 [2], 2400 by 1800 [3]", shot)
        assert s.quit() == 0


def test_cancelled_mode_selector_exits_zero():
    with Session() as s:
        s.cancel_mode()
        assert s.wait_exit() == 0


if __name__ == "__main__":
    run_tests([test_first_render_matches_core_and_esc_exits_zero, test_cancelled_mode_selector_exits_zero])
