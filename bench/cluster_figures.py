"""kelvo-render over MPI ranks on this machine, as name=value lines:

  mpi_speedup[4]  a 4000 x 3000 poster of the deep view (width 3e-6, maxit
                  5000) by 4 ranks of cores/4 threads each, over 1 rank of
                  cores/4 threads (both under mpirun);
  mpi_overhead    that poster by 1 rank under mpirun over kelvo-render alone;
  mpi_start_seconds[4]  4 ranks on an 8 x 8 picture: what starting the
                  launcher and MPI costs before any pixel.

Medians of KELVO_BENCH_RUNS runs (default 3), the three kinds taken in
turn; about a minute on 15 cores. Usage:
  python3 bench/cluster_figures.py [build/batch/kelvo-render]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RENDER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "batch", "kelvo-render")
DEEP_VIEW = "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119"


def main():
    mpirun = shutil.which("mpirun")
    if not mpirun or not os.access(RENDER, os.X_OK):
        sys.exit("needs mpirun (openmpi-bin) and a kelvo-render built with MPI: %s" % RENDER)
    cores = os.cpu_count() or 1
    threads = max(1, cores // 4)
    runs = max(1, int(os.environ.get("KELVO_BENCH_RUNS", "3")))
    # hwloc's X probe off: a display that goes away would end the ranks.
    env = dict(os.environ, HWLOC_COMPONENTS="-gl")
    launcher = [mpirun, "--bind-to", "none"] + (["--allow-run-as-root"] if os.getuid() == 0 else [])
    if cores < 4:
        launcher.append("--oversubscribe")
    out = tempfile.mkdtemp(prefix="kelvo-bench-mpi-")
    try:
        def poster(name):
            return [RENDER, "--size", "4000x3000", "--view", DEEP_VIEW, "--maxit", "5000", "--threads", str(threads),
                    "--quiet", "--no-params", "-o", os.path.join(out, name)]

        kinds = {
            "alone": poster("alone.png"),
            "ranks1": launcher + ["-np", "1"] + poster("ranks1.png"),
            "ranks4": launcher + ["-np", "4"] + poster("ranks4.png"),
            "start4": launcher + ["-np", "4", RENDER, "--size", "8x8", "--quiet", "--no-params", "-o",
                                  os.path.join(out, "start4.png")],
        }
        times = {k: [] for k in kinds}
        for _ in range(runs):
            for kind, argv in kinds.items():
                start = time.monotonic()
                r = subprocess.run(argv, env=env, capture_output=True, text=True)
                times[kind].append(time.monotonic() - start)
                if r.returncode != 0:
                    sys.exit("%s failed (%d): %s" % (kind, r.returncode, r.stderr))
        pictures = {open(os.path.join(out, k + ".png"), "rb").read() for k in ("alone", "ranks1", "ranks4")}
        if len(pictures) != 1:
            sys.exit("the posters differ between one process and the ranks")
        med = {k: statistics.median(v) for k, v in times.items()}
        print("cores=%d" % cores)
        print("threads_per_rank=%d" % threads)
        print("load_average=%.1f" % os.getloadavg()[0])
        print("mpi_poster_seconds[alone]=%.3f" % med["alone"])
        print("mpi_poster_seconds[1]=%.3f" % med["ranks1"])
        print("mpi_poster_seconds[4]=%.3f" % med["ranks4"])
        print("mpi_start_seconds[4]=%.3f" % med["start4"])
        print("mpi_speedup[4]=%.2f" % (med["ranks1"] / med["ranks4"]))
        print("mpi_overhead=%.3f" % (med["ranks1"] / med["alone"]))
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
