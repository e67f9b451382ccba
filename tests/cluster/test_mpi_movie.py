"""Movies shared by kelvo-render's ranks under the real mpirun: the frames
of a 7-frame movie from three ranks, in a folder or a video, are byte for
byte one process's; a folder with frames missing, cut short or of another
frame is completed with only those rendered; a rank stopped mid-movie ends
the job with rank 0's message and nothing but finished frames."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from test_mpi_poster import MPIRUN, RENDER, kill_rank_1, mpirun_argv

DEEP40 = os.path.join(os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "assets", "startup", "Deep40.prx")
MOVIE = [DEEP40, "--magnification", "1e30", "--movie", "7"]
CASES = [
    # Small frames: side by side on one thread each, on every rank.
    ("small frames, default threads", ["--size", "160x120"]),
    # Larger frames: one at a time on each rank's two threads.
    ("640x480 frames on 2 threads", ["--size", "640x480", "--maxit", "3000", "--threads", "2"]),
    # Frames of 3 MB, whose PNG is cut for the threads: each rank renders on
    # its share of the cores, and cuts for rank 0's cores as one process does.
    ("1800x1700 frames, default threads", ["--size", "1800x1700"]),
    ("supersampled, reversed", ["--size", "96x72", "--supersample", "2", "--reverse"]),
    ("zoom from 1e10, first maxit 300", ["--size", "200x150", "--movie-start", "1e10", "--movie-maxit", "300"]),
]
FINISHED = re.compile(r"frame\d{5}\.png$")
STOPPED = "kelvo-render: the job was stopped before the movie was complete"

os.environ["HWLOC_COMPONENTS"] = "-gl"


class MpiMovie(unittest.TestCase):
    def setUp(self):
        if not RENDER or not MPIRUN:
            self.skipTest("KELVO_RENDER (set by ctest) and mpirun (openmpi-bin) are needed")
        self.dir = tempfile.mkdtemp(prefix="kelvo-mpi-movie-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def render(self, args, ranks=None):
        argv = mpirun_argv(ranks, args) if ranks else [RENDER] + args
        r = subprocess.run(argv, capture_output=True, text=True, timeout=180)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_three_ranks_make_the_one_process_frames_and_video(self):
        for what, args in CASES:
            with self.subTest(what):
                self.render(MOVIE + args + ["-o", self.path("one") + "/"])
                self.render(MOVIE + args + ["-o", self.path("three") + "/"], ranks=3)
                names = [self.path("one", "frame%05d.png" % j) for j in range(7)]
                self.assertEqual(sorted(os.listdir(self.path("one"))), [os.path.basename(n) for n in names])
                self.assertEqual(sorted(os.listdir(self.path("three"))), sorted(os.listdir(self.path("one"))))
                for n in os.listdir(self.path("one")):
                    self.assertTrue(self.read("one", n) == self.read("three", n), n + " differs")
                if what.startswith("small"):
                    self.render(MOVIE + args + ["-o", self.path("one.mp4")])
                    self.render(MOVIE + args + ["-o", self.path("three.mp4")], ranks=3)
                    self.assertTrue(self.read("one.mp4") == self.read("three.mp4"), "the videos differ")
                    # The frame cache is gone with the video made.
                    self.assertFalse(os.path.exists(self.path("three.mp4.frames")))
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)

    def test_three_ranks_render_only_the_frames_missing(self):
        args = MOVIE + ["--size", "160x120"]
        self.render(args + ["-o", self.path("one") + "/"])
        shutil.copytree(self.path("one"), self.path("three"))
        os.remove(self.path("three", "frame00001.png"))
        os.remove(self.path("three", "frame00006.png"))
        # Cut short, and another frame's file: neither is trusted.
        with open(self.path("three", "frame00003.png"), "r+b") as f:
            f.truncate(os.path.getsize(self.path("three", "frame00003.png")) // 2)
        shutil.copy(self.path("one", "frame00000.png"), self.path("three", "frame00005.png"))
        kept = {n: os.stat(self.path("three", n)).st_ino for n in ("frame00000.png", "frame00002.png",
                                                                     "frame00004.png")}
        self.render(args + ["-o", self.path("three") + "/"], ranks=3)
        for n, ino in kept.items():
            self.assertEqual(os.stat(self.path("three", n)).st_ino, ino, "rewrote " + n)
        self.assertEqual(sorted(os.listdir(self.path("three"))), sorted(os.listdir(self.path("one"))))
        for n in os.listdir(self.path("one")):
            self.assertTrue(self.read("one", n) == self.read("three", n), n + " differs")

    def test_a_rank_stopped_mid_movie_leaves_only_finished_frames(self):
        # About half a second a frame on one thread.
        args = ["--view", "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119",
                "--maxit", "100000", "--movie", "24", "--movie-start", "3e5", "--size", "480x360", "--threads", "1",
                "-o", self.path("m") + "/"]
        for sig, code in ((signal.SIGTERM, 2), (signal.SIGKILL, 128 + signal.SIGKILL)):
            with self.subTest(signal.Signals(sig).name):
                # On a busy machine mpirun may drop the last words of the rank 0
                # it stops after the other rank's end: a few tries, every one
                # judged but for the message, which one of them must show.
                for attempt in range(3):
                    returncode, err = kill_rank_1(self, args, sig, self.finished, 60, what="the movie")
                    # A KILL leaves the launcher's own code for a killed process.
                    self.assertEqual(returncode, code, err)
                    left = os.listdir(self.path("m"))
                    self.assertGreaterEqual(len(left), 1)
                    self.assertLess(len(left), 24)
                    self.assertEqual([n for n in left if not FINISHED.match(n)], [], "files left behind")
                    shutil.rmtree(self.path("m"))
                    if STOPPED in err:
                        break
                self.assertIn(STOPPED, err)

    def finished(self):
        d = self.path("m")
        return os.path.isdir(d) and any(FINISHED.match(n) for n in os.listdir(d))


if __name__ == "__main__":
    unittest.main(verbosity=2)
