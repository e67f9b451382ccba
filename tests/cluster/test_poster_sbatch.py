"""scripts/cluster/poster.sbatch on a one-node Slurm cluster of the test's
own: three ranks started by srun --mpi=pmix, and by mpirun in the
allocation, write the poster of a parameter file byte for byte as one
process does; a rank stopped mid-run fails the job with exit code 2 and
rank 0's message; srun tasks without MPI are refused, while one
kelvo-render in a batch script of several tasks renders alone."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from slurm_cluster import ClusterError, SlurmCluster

RENDER = os.environ.get("KELVO_RENDER", "")
SOURCE = os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "cluster", "poster.sbatch")
# Two bands of 4 MiB: large enough for the PNG's cut to follow the threads.
ARGS = ["seed.prx", "--size", "3000x2000", "--memory", "16", "-o", "poster.png"]


class PosterSbatch(unittest.TestCase):
    def setUp(self):
        if not RENDER:
            self.skipTest("KELVO_RENDER is set by ctest")
        if not self.cluster:
            self.skipTest("the test's Slurm daemons run as root, with slurm-wlm and munge installed")
        self.dir = tempfile.mkdtemp(prefix="kelvo-sbatch-")
        # hwloc's X probe stays off (the end-to-end tests start and stop X servers).
        os.environ["HWLOC_COMPONENTS"] = "-gl"
        seed = subprocess.run([RENDER, "--size", "64x48", "--formula", "5", "--filter", "10", "--maxit", "300",
                               "-o", "seed.png"], cwd=self.dir, capture_output=True, text=True, timeout=60)
        self.assertEqual(seed.returncode, 0, seed.stderr)
        one = subprocess.run([RENDER] + ARGS[:-1] + ["one.png"], cwd=self.dir, capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(one.returncode, 0, one.stderr)

    def tearDown(self):
        if hasattr(self, "dir"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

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

    def run_job(self, script_and_args, env=""):
        job = self.cluster.sbatch(["--nodes=1", "--ntasks-per-node=3", "--cpus-per-task=1", "--chdir=" + self.dir,
                                   "--export=ALL,KELVO_RENDER=%s%s" % (RENDER, env),
                                   "--output=" + os.path.join(self.dir, "job-%j.log")] + script_and_args)
        states = self.cluster.wait(job, timeout=240)
        return list(states.values()), self.read("job-%s.log" % job).decode(errors="replace")

    def test_three_ranks_of_the_script_write_the_one_process_poster(self):
        for launch in ("srun", "mpirun"):
            with self.subTest(launch):
                for name in ("poster.png", "poster.prx"):
                    if os.path.exists(os.path.join(self.dir, name)):
                        os.remove(os.path.join(self.dir, name))
                states, log = self.run_job([SCRIPT] + ARGS, ",KELVO_LAUNCH=%s,OMPI_ALLOW_RUN_AS_ROOT=1,"
                                           "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1" % launch)
                self.assertEqual(states, ["COMPLETED"], log + self.cluster.logs())
                self.assertTrue(self.read("poster.png") == self.read("one.png"), "the PNGs differ\n" + log)
                self.assertEqual(self.read("poster.prx"), self.read("one.prx"))

    def test_a_rank_stopped_mid_run_fails_the_job_with_2_and_rank_0s_message(self):
        # TERM reaches the rank's handler; KILL does not: srun's code for
        # it (137) is turned into 2 by the script.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal.Signals(sig).name):
                self.stop_a_rank(sig)

    def stop_a_rank(self, sig):
        job = self.cluster.sbatch(["--nodes=1", "--ntasks-per-node=3", "--cpus-per-task=1", "--chdir=" + self.dir,
                                   "--export=ALL,KELVO_RENDER=" + RENDER,
                                   "--output=" + os.path.join(self.dir, "job-%j.log"), SCRIPT,
                                   "--size", "1600x1200", "--view",
                                   "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119",
                                   "--maxit", "100000", "--memory", "1", "-o", "k.png"])
        pid, end = None, time.time() + 60
        while pid is None and time.time() < end:
            for p in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/environ" % p, "rb") as f:
                        env = f.read().split(b"\0")
                    with open("/proc/%s/cmdline" % p, "rb") as f:
                        cmd = f.read()
                except OSError:
                    continue
                if (cmd.startswith(RENDER.encode()) and b"SLURM_PROCID=1" in env and
                        ("SLURM_JOB_ID=%s" % job).encode() in env):
                    pid = int(p)
            time.sleep(0.05)
        self.assertIsNotNone(pid, "rank 1 did not start")
        # Rank 0 has made its temporary files: the render is on.
        while time.time() < end and not any(n.startswith("k.") for n in os.listdir(self.dir)):
            time.sleep(0.02)
        time.sleep(0.3)
        os.kill(pid, sig)
        self.assertEqual(list(self.cluster.wait(job, timeout=120).values()), ["FAILED"])
        shown = self.cluster.run(["scontrol", "-o", "show", "job", job]).stdout
        self.assertIn("ExitCode=2:0", shown)
        log = self.read("job-%s.log" % job).decode(errors="replace")
        self.assertIn("kelvo-render: the job was stopped before the picture was complete", log)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("k.")], [], "files left behind")

    def test_srun_tasks_without_mpi_are_refused_and_one_process_in_the_script_is_not(self):
        script = os.path.join(self.dir, "job.sh")
        with open(script, "w") as f:
            f.write("#!/bin/bash\n"
                    "srun --mpi=none \"$KELVO_RENDER\" --size 64x48 -o tasks.png; echo \"srun: $?\"\n"
                    "\"$KELVO_RENDER\" --size 64x48 -o alone.png; echo \"alone: $?\"\n")
        states, log = self.run_job([script])
        self.assertEqual(states, ["COMPLETED"], log)
        self.assertIn("srun: 2", log)
        ours = [line for line in log.splitlines() if line.startswith("kelvo-render")]
        self.assertEqual(ours, ["kelvo-render: started by srun as one of 3 tasks without MPI: start it with "
                                "srun --mpi=pmix (or mpirun) to share the picture, or as one task"], log)
        self.assertIn("alone: 0", log)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "tasks.png")))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "alone.png")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
