"""Files that work against the explorer: a FIFO where the start-up picture
or its parameter file should be, and a save onto a full file system."""

import os
import shutil
import subprocess
import tempfile

from kelvo_e2e import STARTUP_ALERT, Session, expect_render, run_tests, wait_until
from test_file_commands import save_as
from test_files import STARTUP_PAIR, read_prx, render_settings

NOT_REGULAR = "it is not a regular file (a FIFO)"


def test_fifo_as_startup_picture_alerts_and_stays_responsive():
    workdir = tempfile.mkdtemp(prefix="kelvo-e2e-")
    try:
        os.mkfifo(os.path.join(workdir, "StartUp.pcx"))
        shutil.copy(STARTUP_PAIR[1], workdir)
        with Session(workdir=workdir) as s:
            s.accept_mode(dismiss_startup_alert=False)
            # Nothing waits for a writer: the alert comes at once and names it.
            s.wait_alert(STARTUP_ALERT, timeout=10)
            assert s.alert_shown(NOT_REGULAR)
            s.answer_alert(STARTUP_ALERT)
            s.wait_complete()
            s.assert_frame(expect_render(), "after-fifo-startup")
            assert s.quit() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_fifo_as_startup_parameter_file_alerts_and_keeps_the_picture():
    workdir = tempfile.mkdtemp(prefix="kelvo-e2e-")
    try:
        shutil.copy(STARTUP_PAIR[0], workdir)
        os.mkfifo(os.path.join(workdir, "StartUp.prx"))
        with Session(workdir=workdir) as s:
            s.accept_mode(dismiss_startup_alert=False)
            s.wait_alert("Error, reading parameter file: 'StartUp.prx'", timeout=10)
            assert s.alert_shown(NOT_REGULAR)
            s.answer_alert(NOT_REGULAR)
            # The start values render, as with a missing parameter file.
            s.wait_complete()
            s.assert_frame(expect_render(), "after-fifo-prx")
            assert s.quit() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def fill(path):
    """Writes into path until the file system is full."""
    with open(path, "wb", buffering=0) as f:
        chunk = b"\0" * 4096
        try:
            while True:
                f.write(chunk)
        except OSError:
            pass
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass


def test_save_onto_a_full_file_system_keeps_the_old_picture():
    if os.geteuid() != 0:
        print("skipped: mounting a small tmpfs needs root")
        return
    mount = tempfile.mkdtemp(prefix="kf-")  # short: the selector shows its tail
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount]).returncode != 0:
        os.rmdir(mount)
        print("skipped: this machine does not let a tmpfs be mounted")
        return
    try:
        for f in STARTUP_PAIR:
            shutil.copy(f, mount)
        with Session(workdir=mount) as s:
            s.accept_mode()
            s.wait_complete()
            pcx = os.path.join(mount, "keep.pcx")
            prx = os.path.join(mount, "keep.prx")
            save_as(s, "keep.pcx")
            wait_until(lambda: os.path.exists(pcx) and os.path.exists(prx), 10, "the first pair")
            old = (open(pcx, "rb").read(), open(prx, "rb").read())
            # Another view, so that a new picture would differ.
            s.drag(400, 240, 440, 240)
            s.button(3)
            s.wait_complete()
            fill(os.path.join(mount, "filler"))
            save_as(s, "keep.pcx")
            s.wait_alert("No space left on device")
            s.park_pointer()
            shot = s.screenshot()
            if os.environ.get("KELVO_E2E_SHOTS"):  # not into the full work dir
                os.makedirs(os.environ["KELVO_E2E_SHOTS"], exist_ok=True)
                shot.save_png(os.path.join(os.environ["KELVO_E2E_SHOTS"], "full-disk-alert.png"))
            assert s.alert_shown("Error, writing picture: '%s'" % os.path.realpath(pcx), shot)
            assert s.alert_shown("Nothing was saved; no file was changed.", shot)
            assert (open(pcx, "rb").read(), open(prx, "rb").read()) == old
            assert sorted(os.listdir(mount)) == ["StartUp.pcx", "StartUp.prx", "filler", "keep.pcx", "keep.prx",
                                                 "kelvo-e2e.log"], os.listdir(mount)
            s.answer_alert("No space left on device")
            # With room again the same save replaces the pair.
            os.remove(os.path.join(mount, "filler"))
            save_as(s, "keep.pcx")
            wait_until(lambda: open(pcx, "rb").read() != old[0], 10, "the new picture")
            assert open(prx, "rb").read() != old[1]
            assert not any(".part-" in f or ".keep-" in f for f in os.listdir(mount))
    finally:
        subprocess.run(["umount", "-l", mount])
        os.rmdir(mount)


if __name__ == "__main__":
    run_tests([test_fifo_as_startup_picture_alerts_and_stays_responsive,
               test_fifo_as_startup_parameter_file_alerts_and_keeps_the_picture,
               test_save_onto_a_full_file_system_keeps_the_old_picture])
