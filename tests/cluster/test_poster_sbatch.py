"""scripts/cluster/poster.sbatch on a one-node Slurm cluster of the test's
own: three ranks started by srun --mpi=pmix, and by mpirun in the
allocation, write the poster of a parameter file byte for byte as one
process does."""

import os
import shutil
import subprocess
import tempfile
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
        if os.getuid() != 0:
            self.skipTest("the test's Slurm daemons run as root")
        if not shutil.which("slurmctld") and not os.path.exists("/usr/sbin/slurmctld"):
            self.skipTest("slurm-wlm is not installed")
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

    def test_three_ranks_of_the_script_write_the_one_process_poster(self):
        try:
            cluster = SlurmCluster(cpus=3)
            cluster.__enter__()
        except ClusterError as e:
            self.fail("the Slurm cluster did not start: %s" % e)
        try:
            for launch in ("srun", "mpirun"):
                with self.subTest(launch):
                    for name in ("poster.png", "poster.prx"):
                        if os.path.exists(os.path.join(self.dir, name)):
                            os.remove(os.path.join(self.dir, name))
                    env = "ALL,KELVO_RENDER=%s,KELVO_LAUNCH=%s,OMPI_ALLOW_RUN_AS_ROOT=1," \
                          "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1,OMPI_MCA_rmaps_base_oversubscribe=1" % (RENDER, launch)
                    job = cluster.sbatch(["--nodes=1", "--ntasks-per-node=3", "--cpus-per-task=1",
                                          "--chdir=" + self.dir, "--export=" + env,
                                          "--output=" + os.path.join(self.dir, "job-%j.log"), SCRIPT] + ARGS)
                    states = cluster.wait(job, timeout=240)
                    log = self.read("job-%s.log" % job).decode(errors="replace")
                    self.assertEqual(list(states.values()), ["COMPLETED"], log + cluster.logs())
                    self.assertTrue(self.read("poster.png") == self.read("one.png"), "the PNGs differ\n" + log)
                    self.assertEqual(self.read("poster.prx"), self.read("one.prx"))
        finally:
            cluster.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
