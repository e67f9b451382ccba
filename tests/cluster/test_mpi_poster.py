"""kelvo-render's ranks under the real mpirun: a poster shared by three
ranks is byte for byte the one process's PNG and parameter file (a PCX,
not shared, too); a rank killed mid-run ends the job with rank 0's
message and nothing written; failures before the render are told once,
by rank 0."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

RENDER = os.environ.get("KELVO_RENDER", "")
MPIRUN = shutil.which("mpirun")

# --memory 1: a band's samples take at most 256 KiB, so these posters have
# several bands, the last one shorter.
DEEP_VIEW = ["--view", "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119"]
CASES = [
    # 131 rows a band: 4 full bands and one of 77.
    ("indexed, 5 bands", ["--size", "2000x601", "--memory", "1", "--threads", "2"]),
    # 65 output rows (130 sample rows) a band: 4 and one of 41.
    ("--supersample 2, 5 bands", ["--size", "1000x301", "--supersample", "2", "--memory", "1", "--threads", "2"]),
    ("filter 3 on the scalar path", ["--size", "1999x700", "--formula", "5", "--filter", "3", "--maxit", "150",
                                     "--memory", "1", "--threads", "2"]),
    # No --threads: each rank renders with its share of the cores, and the
    # PNG's bands (4 MiB, large enough for the cut to follow the threads)
    # are still cut as one process with its default cuts them.
    ("default threads, 3 bands of 1048 rows and less", ["--size", "4000x2500", "--memory", "16"]),
    ("Julia frame carrying c", ["--size", "1500x400", "--julia", "-0.8,0.156", "--memory", "1", "--threads", "1"]),
    ("deep view past doubles",
     ["--size", "640x480", "--center", "-0.743643887037158704752191506114774,0.131825904205311970493132056385139",
      "--magnification", "1e20", "--maxit", "3000", "--memory", "1", "--threads", "2"]),
]

# mpirun's topology library asks X servers (:0 and up) for GPUs, and the
# end-to-end tests start and stop X servers meanwhile.
os.environ["HWLOC_COMPONENTS"] = "-gl"

STOPPED = "kelvo-render: the job was stopped before the picture was complete"


def mpirun_argv(ranks, args, binary=None):
    argv = [MPIRUN, "--oversubscribe", "--bind-to", "none", "-np", str(ranks)]
    if os.getuid() == 0:
        argv.insert(1, "--allow-run-as-root")
    return argv + [binary or RENDER] + args


def children_of(pid):
    """Every process below pid."""
    kids, found = {}, set()
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/stat" % d) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(d))
    todo = [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            found.add(k)
            todo.append(k)
    return found


def rank_pid(launcher, rank):
    for pid in children_of(launcher):
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if os.path.basename(RENDER).encode() in cmd and ("OMPI_COMM_WORLD_RANK=%d" % rank).encode() in env:
            return pid
    return None


def kill_rank_1(test, args, sig, running, wait, settle=0.0, what="the render"):
    """Runs 3 ranks on args and sends sig to rank 1 once running() holds
    (at most `wait` seconds) and `settle` more have passed; the launcher's
    exit code and its stderr."""
    p = subprocess.Popen(mpirun_argv(3, args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        end, pid = time.time() + wait, None
        while time.time() < end and (pid is None or not running()):
            pid = pid or rank_pid(p.pid, 1)
            time.sleep(0.02)
        test.assertIsNotNone(pid, "rank 1 did not start")
        time.sleep(settle)
        test.assertIsNone(p.poll(), what + " ended before the kill")
        os.kill(pid, sig)
        _, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return p.returncode, err


class MpiPoster(unittest.TestCase):
    def setUp(self):
        if not RENDER or not MPIRUN:
            self.skipTest("KELVO_RENDER (set by ctest) and mpirun (openmpi-bin) are needed")
        self.dir = tempfile.mkdtemp(prefix="kelvo-mpi-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_three_ranks_write_the_one_process_files_byte_for_byte(self):
        for what, args in CASES:
            with self.subTest(what):
                one = subprocess.run([RENDER] + args + ["-o", self.path("one.png")], capture_output=True, text=True,
                                     timeout=120)
                self.assertEqual(one.returncode, 0, one.stderr)
                shared = subprocess.run(mpirun_argv(3, args + ["-o", self.path("three.png")]), capture_output=True,
                                        text=True, timeout=120)
                self.assertEqual(shared.returncode, 0, shared.stderr)
                self.assertEqual(shared.stderr, "")
                self.assertTrue(self.read("one.png") == self.read("three.png"), "the PNGs differ")
                self.assertEqual(self.read("one.prx"), self.read("three.prx"))
                self.assertEqual(sorted(os.listdir(self.dir)), ["one.png", "one.prx", "three.png", "three.prx"])
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))

    def test_ranks_on_fewer_cores_than_rank_0_still_cut_the_poster_as_rank_0(self):
        # Ranks 1 and 2 on one core: the share each renders while MPI starts
        # is cut for its own cores, not rank 0's, and must be rendered again.
        if not shutil.which("taskset") or (os.cpu_count() or 1) < 2:
            self.skipTest("needs taskset and two cores")
        wrapper = self.path("one-core-ranks")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nif [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then exec "%s" "$@"; fi\n'
                    'exec taskset -c 0 "%s" "$@"\n' % (RENDER, RENDER))
        os.chmod(wrapper, 0o755)
        args = ["--size", "4000x2500", "--memory", "16", "--no-params"]
        one = subprocess.run([RENDER] + args + ["-o", self.path("one.png")], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(one.returncode, 0, one.stderr)
        shared = subprocess.run(mpirun_argv(3, args + ["-o", self.path("three.png")], binary=wrapper),
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(shared.returncode, 0, shared.stderr)
        self.assertTrue(self.read("one.png") == self.read("three.png"), "the PNGs differ")

    def test_a_pcx_is_rendered_by_rank_0_alone_and_says_so(self):
        args = ["--size", "320x240", "--formula", "10", "--maxit", "300"]
        one = subprocess.run([RENDER] + args + ["-o", self.path("one.pcx")], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(one.returncode, 0, one.stderr)
        shared = subprocess.run(mpirun_argv(3, args + ["-o", self.path("three.pcx")]), capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(shared.returncode, 0, shared.stderr)
        self.assertEqual(shared.stderr.splitlines(),
                         ["kelvo-render: only PNG pictures are shared between ranks; rank 0 renders '%s' alone"
                          % self.path("three.pcx")])
        self.assertEqual(self.read("one.pcx"), self.read("three.pcx"))
        self.assertEqual(self.read("one.prx"), self.read("three.prx"))

    def test_a_rank_killed_mid_run_ends_the_job_with_rank_0s_message(self):
        # About 3 s on three cores; stopped well before.
        args = ["--size", "1600x1200"] + DEEP_VIEW + ["--maxit", "100000", "--threads", "1", "--memory", "1",
                                                      "-o", self.path("k.png")]
        for sig, code in ((signal.SIGTERM, 2), (signal.SIGKILL, 128 + signal.SIGKILL)):
            with self.subTest(signal.Signals(sig).name):
                # On a busy machine mpirun may drop the last words of the rank 0
                # it stops after the other rank's end: a few tries, every one
                # judged but for the message, which one of them must show.
                for attempt in range(3):
                    # Rank 0 has made its temporary files: the render is on.
                    returncode, err = kill_rank_1(self, args, sig, lambda: os.listdir(self.dir), 30, settle=0.3)
                    # A KILL leaves the launcher's own code for a killed process.
                    self.assertEqual(returncode, code, err)
                    self.assertEqual(os.listdir(self.dir), [], "files left behind")
                    if STOPPED in err:
                        break
                self.assertIn(STOPPED, err)

    def test_a_failure_before_the_render_is_told_once_by_rank_0(self):
        cases = [
            ("a bad option on every rank", mpirun_argv(3, ["--size", "64x48", "--bogus", "-o", "x.png"]),
             "kelvo-render: unknown option '--bogus'"),
            ("a parameter file no rank can read",
             mpirun_argv(3, [self.path("missing.prx"), "-o", self.path("x.png")]),
             "kelvo-render: cannot read parameter file"),
            ("ranks given different pictures",
             mpirun_argv(1, ["--size", "64x48", "-o", self.path("x.png")]) +
             [":", "-np", "2", RENDER, "--size", "64x48", "--maxit", "99", "-o", self.path("x.png")],
             "kelvo-render: rank 1 would render another picture than rank 0"),
        ]
        for what, argv, message in cases:
            with self.subTest(what):
                r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                ours = [line for line in r.stderr.splitlines() if line.startswith("kelvo-render")]
                self.assertEqual(len(ours), 1, r.stderr)
                self.assertTrue(ours[0].startswith(message), r.stderr)
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
