"""scripts/cluster/movie.sbatch on a one-node Slurm cluster of the test's
own: a 12-frame movie as an array of 3 tasks (kelvo-render --part I/3),
one task cancelled mid-run (Slurm then drops the encode job, so no video
appears), that task run again alone (it renders only its missing frames,
the others' and its own finished ones untouched), and the encode job it
submits makes the video byte for byte as one kelvo-render does."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from slurm_cluster import ClusterError, SlurmCluster

RENDER = os.environ.get("KELVO_RENDER", "")
SOURCE = os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "cluster", "movie.sbatch")
# About half a second a frame on one thread: a task of 4 frames is still
# running when the test has seen its first frame.
ARGS = ["--view", "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119",
        "--maxit", "100000", "--movie", "12", "--movie-start", "3e5", "--size", "480x360"]
FRAMES = "zoom.mp4.frames"


def frame_name(j):
    return "frame%05d.png" % j


FINISHED = re.compile(r"frame(\d{5})\.png$")


class MovieSbatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = None
        if os.getuid() == 0 and RENDER and (shutil.which("slurmctld") or os.path.exists("/usr/sbin/slurmctld")):
            cls.cluster = SlurmCluster(cpus=3)
            try:
                cls.cluster.__enter__()
            except ClusterError as e:
                cls.cluster = None
                raise AssertionError("the Slurm cluster did not start: %s" % e)

    @classmethod
    def tearDownClass(cls):
        if cls.cluster:
            cls.cluster.__exit__(None, None, None)

    def setUp(self):
        if not RENDER:
            self.skipTest("KELVO_RENDER is set by ctest")
        if not self.cluster:
            self.skipTest("the test's Slurm daemons run as root, with slurm-wlm and munge installed")
        self.dir = tempfile.mkdtemp(prefix="kelvo-movie-sbatch-")

    def tearDown(self):
        if hasattr(self, "dir"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def frames(self):
        d = self.path(FRAMES)
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def submit(self, array, env=""):
        return self.cluster.sbatch(["--array=" + array, "--cpus-per-task=1", "--chdir=" + self.dir,
                                    "--export=ALL,KELVO_RENDER=%s%s" % (RENDER, env), SCRIPT] + ARGS +
                                   ["-o", "zoom.mp4"])

    def encode_job(self, array_job, task):
        log = self.read("kelvo-movie-%s_%d.log" % (array_job, task)).decode(errors="replace")
        for line in log.splitlines():
            if line.startswith("movie.sbatch: encode job "):
                return line.split()[3]
        self.fail("no encode job in the log:\n" + log)

    def test_an_array_with_a_task_cancelled_and_run_again_makes_the_one_process_video(self):
        one = subprocess.run([RENDER] + ARGS + ["-o", self.path("one.mp4")], capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(one.returncode, 0, one.stderr)

        array = self.submit("0-2")
        # Task 1 has finished a frame of its share (files 1, 4, 7, 10): cancel it.
        end = time.time() + 120
        while time.time() < end and not any(FINISHED.match(n) and int(n[5:10]) % 3 == 1 for n in self.frames()):
            time.sleep(0.02)
        self.assertEqual(self.cluster.states(array).get("1"), "RUNNING", self.cluster.logs())
        r = self.cluster.run(["scancel", "%s_1" % array])
        self.assertEqual(r.returncode, 0, r.stderr)
        states = self.cluster.wait(array, timeout=240)
        self.assertEqual(states, {"0": "COMPLETED", "1": "CANCELLED", "2": "COMPLETED"}, self.cluster.logs())
        # The encode job waits for the whole array; Slurm drops it.
        first_encode = self.encode_job(array, 0)
        self.assertEqual(self.cluster.wait(first_encode, timeout=120), {first_encode: "CANCELLED"})
        self.assertFalse(os.path.exists(self.path("zoom.mp4")))
        left = self.frames()
        share1 = [frame_name(j) for j in (1, 4, 7, 10)]
        done1 = [n for n in left if n in share1]
        self.assertGreaterEqual(len(done1), 1)
        self.assertLess(len(done1), 4, "task 1 had finished before it was cancelled")
        # Nothing but finished frames, and every frame of tasks 0 and 2.
        self.assertEqual(left, sorted(done1 + [frame_name(j) for j in range(12) if j % 3 != 1]))
        kept = {n: (os.stat(self.path(FRAMES, n)).st_ino, os.stat(self.path(FRAMES, n)).st_mtime_ns) for n in left}

        again = self.submit("1", ",KELVO_PARTS=3")
        self.assertEqual(self.cluster.wait(again, timeout=240), {"1": "COMPLETED"}, self.cluster.logs())
        encode = self.encode_job(again, 1)
        states = self.cluster.wait(encode, timeout=240)
        log = self.read("kelvo-encode-%s.log" % encode).decode(errors="replace")
        self.assertEqual(list(states.values()), ["COMPLETED"], log)
        self.assertEqual(self.frames(), [frame_name(j) for j in range(12)])
        for n, ident in kept.items():
            st = os.stat(self.path(FRAMES, n))
            self.assertEqual((st.st_ino, st.st_mtime_ns), ident, "rewrote " + n)
        self.assertTrue(self.read("zoom.mp4") == self.read("one.mp4"), "the videos differ\n" + log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
