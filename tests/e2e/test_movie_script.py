"""Key M saves the view as a movie script: its parameter file and a one-line
NAME.movie.sh whose kelvo-render command, with the frame count and size
edited down, makes the video."""

import os
import re
import subprocess
import time

from kelvo_e2e import ALERT_BACK, ALERT_TEXT, Session, run_tests, wait_until
from test_file_commands import DEFAULT_SAVE_LINES


def test_m_saves_the_parameters_and_a_script_that_makes_the_movie():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.key("m")
        s.wait_file_selector()
        t = time.localtime()
        name = "%02d_%02d_01.prx" % (t.tm_mon, t.tm_mday)
        assert s.find_text(name, ALERT_TEXT, ALERT_BACK), "the selector does not propose %s" % name
        s.key("Return")
        prx = os.path.join(s.workdir, name)
        script = prx[:-4] + ".movie.sh"
        wait_until(lambda: os.path.exists(prx) and os.path.exists(script), 10, "%s and its script" % name)
        assert open(prx).read() == "\n".join(DEFAULT_SAVE_LINES) + "\n", open(prx).read()
        text = open(script).read()
        assert text.count("\n") == 1 and text.endswith("\n"), text
        video = prx[:-4] + ".mp4"
        m = re.fullmatch(r"'([^']*kelvo-render)' '([^']*)' --movie 900 --fps 30 --size 320x240 -o '([^']*)'\n", text)
        assert m, text
        assert os.path.realpath(m.group(2)) == os.path.realpath(prx)
        assert os.path.realpath(m.group(3)) == os.path.realpath(video)
        assert os.access(m.group(1), os.X_OK)
        # Edited as a user would: three small frames.
        small = text.replace("--movie 900", "--movie 3").replace("--size 320x240", "--size 32x24")
        with open(script, "w") as f:
            f.write(small)
        subprocess.run(["sh", script], check=True, cwd=s.workdir, timeout=120)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", video],
                               check=True, capture_output=True, text=True).stdout
        assert probe == "h264,32,24,3\n", probe
        s.check_running()


if __name__ == "__main__":
    run_tests([test_m_saves_the_parameters_and_a_script_that_makes_the_movie])
