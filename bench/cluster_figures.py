"""kelvo-render over MPI ranks on this machine, as name=value lines:

  mpi_speedup[4]  a 4000 x 3000 poster of the deep view (width 3e-6, maxit
                  5000) by 4 ranks of cores/4 threads each, over 1 rank of
                  cores/4 threads (both under mpirun);
  mpi_overhead    that poster by 1 rank under mpirun over kelvo-render alone;
  mpi_start_seconds[4]  4 ranks on an 8 x 8 picture: what starting the
                  launcher and MPI costs before any pixel;
  array_speedup[4]  a 40-frame 640 x 480 movie (the deep view at maxit
                  300000, from magnification 3e5 to it) rendered by
                  scripts/cluster/movie.sbatch as an array of 4 tasks of
                  cores/4 CPUs on a one-node Slurm cluster started here,
                  over the array of 1 such task; the wall time from sbatch
                  to the last task's end (as root, with slurm-wlm and munge;
                  skipped otherwise); array_render_speedup[4] the same from
                  the first kelvo-render's start to the last one's end,
                  without the second or so Slurm takes to start a job.

Medians of KELVO_BENCH_RUNS runs (default 3), the kinds taken in turn; the
machine's load average is printed before and after, since a shared
machine's other work takes cores from the ranks. About two minutes on 15
cores. Usage:
  python3 bench/cluster_figures.py [build/batch/kelvo-render]"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RENDER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "batch", "kelvo-render")
DEEP_VIEW = "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119"
SCRIPT = os.path.join(HERE, "..", "scripts", "cluster", "movie.sbatch")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cluster"))


def array_seconds(cluster, out, tasks, cpus, runs):
    """Medians of the movie as an array of `tasks` tasks: the wall time from
    sbatch to the last task's end, and from the first task's start of
    kelvo-render to the last one's end (Slurm's start-up left out)."""
    movie = ["--view", DEEP_VIEW, "--maxit", "300000", "--movie", "40", "--movie-start", "3e5",
             "--size", "640x480", "--quiet", "-o", "frames/"]
    wrapper = os.path.join(out, "timed-render")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\ns=$(date +%s.%N)\n"$KELVO_REAL" "$@"\nrc=$?\n'
                'echo "$s $(date +%s.%N)" >> "$KELVO_TIMES"\nexit $rc\n')
    os.chmod(wrapper, 0o755)
    walls, renders = [], []
    for run in range(runs):
        shutil.rmtree(os.path.join(out, "frames"), ignore_errors=True)
        stamps = os.path.join(out, "times-%d-%d" % (tasks, run))
        start = time.monotonic()
        # The variables go in sbatch's own environment, not --export=ALL,...
        # (which has Slurm start the tasks one after another).
        job = cluster.sbatch(["--array=0-%d" % (tasks - 1), "--cpus-per-task=%d" % cpus, "--chdir=" + out,
                              "--output=" + os.path.join(out, "task-%a.log"), SCRIPT] + movie,
                             env={"KELVO_RENDER": wrapper, "KELVO_REAL": os.path.abspath(RENDER),
                                  "KELVO_TIMES": stamps})
        states = cluster.wait(job, timeout=600)
        walls.append(time.monotonic() - start)
        if set(states.values()) != {"COMPLETED"} or len(os.listdir(os.path.join(out, "frames"))) != 40:
            sys.exit("the array of %d tasks failed: %s" % (tasks, states))
        with open(stamps) as f:
            pairs = [tuple(map(float, line.split())) for line in f if line.strip()]
        renders.append(max(e for _, e in pairs) - min(s for s, _ in pairs))
    return statistics.median(walls), statistics.median(renders)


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
    load_before = os.getloadavg()[0]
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
        cpu = {k: [] for k in kinds}
        for _ in range(runs):
            for kind, argv in kinds.items():
                start = time.monotonic()
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                r = subprocess.run(argv, env=env, capture_output=True, text=True)
                times[kind].append(time.monotonic() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[kind].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
                if r.returncode != 0:
                    sys.exit("%s failed (%d): %s" % (kind, r.returncode, r.stderr))
        pictures = {open(os.path.join(out, k + ".png"), "rb").read() for k in ("alone", "ranks1", "ranks4")}
        if len(pictures) != 1:
            sys.exit("the posters differ between one process and the ranks")
        med = {k: statistics.median(v) for k, v in times.items()}
        print("cores=%d" % cores)
        print("threads_per_rank=%d" % threads)
        print("load_average[before]=%.1f" % load_before)
        print("load_average=%.1f" % os.getloadavg()[0])
        print("mpi_poster_seconds[alone]=%.3f" % med["alone"])
        print("mpi_poster_seconds[1]=%.3f" % med["ranks1"])
        print("mpi_poster_seconds[4]=%.3f" % med["ranks4"])
        print("mpi_start_seconds[4]=%.3f" % med["start4"])
        print("mpi_speedup[4]=%.2f" % (med["ranks1"] / med["ranks4"]))
        print("mpi_overhead=%.3f" % (med["ranks1"] / med["alone"]))
        # Processor time of every rank together: what sharing adds to the
        # work itself, whatever else the machine runs.
        print("mpi_cpu_seconds[1]=%.3f" % statistics.median(cpu["ranks1"]))
        print("mpi_cpu_seconds[4]=%.3f" % statistics.median(cpu["ranks4"]))
        sys.stdout.flush()
        array_figures(out, cores, threads, runs)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def array_figures(out, cores, threads, runs):
    try:
        from slurm_cluster import ClusterError, SlurmCluster
    except ImportError as e:
        print("# array_speedup[4] skipped: %s" % e)
        return
    if os.getuid() != 0 or not (shutil.which("slurmctld") or os.path.exists("/usr/sbin/slurmctld")):
        print("# array_speedup[4] skipped: the one-node Slurm cluster runs as root, with slurm-wlm and munge")
        return
    try:
        with SlurmCluster(cpus=cores) as cluster:
            # The first job after the daemons start waits longer for its node.
            cluster.wait(cluster.sbatch(["--wrap=true", "--output=/dev/null", "--chdir=" + out]), timeout=60)
            one, one_render = array_seconds(cluster, out, 1, threads, runs)
            four, four_render = array_seconds(cluster, out, 4, threads, runs)
    except ClusterError as e:
        sys.exit("the Slurm cluster failed: %s" % e)
    print("array_movie_seconds[1]=%.3f" % one)
    print("array_movie_seconds[4]=%.3f" % four)
    print("array_render_seconds[1]=%.3f" % one_render)
    print("array_render_seconds[4]=%.3f" % four_render)
    print("array_speedup[4]=%.2f" % (one / four))
    print("array_render_speedup[4]=%.2f" % (one_render / four_render))
    print("load_average[after]=%.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
