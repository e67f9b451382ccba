#!/usr/bin/env python3
"""kelvo-render against XaoS's batch mode on the same two pictures.

Times whole processes, side by side in one run: `kelvo-render` and
`xaos -render FILE.xpf -size 2400x1800 -basename out_` (Debian's xaos 4.2.1,
QT_QPA_PLATFORM=offscreen) on

  startup  the start-up view at 2400 x 1800, maxit 256
  deep     centre -0.7436438870371587 + 0.1318259042053119i, width 3e-6,
           2400 x 1800, maxit 5000

  movie    a 5-second zoom at 640 x 480, 30 frames per second: XaoS's
           `-render` of a .xaf animation, (view ...) of the start-up view,
           (morphview ...) to width 4.7e-10 at the seahorse centre
           -0.7436438870371587 + 0.1318259042053119i, (usleep 5000000),
           maxit 1000 (151 frames, pixels reused between frames), against
           `kelvo-render --movie 151` of the same zoom into a folder of PNG
           frames (each frame exact)

each at 1 thread and at all cores. XaoS takes its thread count from
~/.config/XaoS Project/XaoS.conf ([MainWindow] threadCount=N); the script
gives each XaoS run a private HOME holding that file, so the user's own
XaoS settings are neither used nor changed.

It prints every time, one line ratio_kelvo_to_xaos[VIEW,THREADS]=R per
picture and thread count (the median kelvo time over the median XaoS time),
ratio_batch_rate_to_reference=R (kelvo-render's single-thread rate of
iteration steps on the deep view over the plain tight escape-time loop's,
from `kelvo_bench batch_reference`), and the speed-up at all cores.

Usage: bench/vs_xaos.py [--runs N] [--build DIR] [--cores N]
Needs: a release build (kelvo-render and kelvo_bench) and `xaos`
(apt-get install -y xaos).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = "2400x1800"
DEEP_CX, DEEP_CY, DEEP_W = -0.7436438870371587, 0.1318259042053119, 3e-6
# The same rectangle as kelvo's --view: half-width 1.5e-6, half-height
# 1.125e-6 (2400 by 1800), written out in decimals.
DEEP_VIEW = "-0.7436453870371587,-0.7436423870371587,0.1318247792053119,0.1318270542053119"

# The movie's last frame: width 4.7e-10 where the start-up view (magnification
# 1) is 14/3 wide.
MOVIE_MAG = "%.17g" % ((14.0 / 3.0) / 4.7e-10)

VIEWS = {
    "startup": {
        "kelvo": ["--size", SIZE, "--maxit", "256"],
        "xpf": "(initstate)\n(formula 'mandel)\n(maxiter 256)\n(view 0 0 4.666666666666667 3.5)\n",
    },
    "deep": {
        "kelvo": ["--size", SIZE, "--maxit", "5000", "--view", DEEP_VIEW],
        "xpf": "(initstate)\n(formula 'mandel)\n(maxiter 5000)\n(view %r %r %r %r)\n"
        % (DEEP_CX, DEEP_CY, DEEP_W, DEEP_W * 0.75),
    },
    "movie": {
        "kelvo": ["--size", "640x480", "--maxit", "1000", "--center", "%r,%r" % (DEEP_CX, DEEP_CY),
                  "--magnification", MOVIE_MAG, "--movie", "151"],
        "out": "movie_frames/",
        "size": "640x480",
        "ext": ".xaf",
        "xpf": "(initstate)\n(formula 'mandel)\n(maxiter 1000)\n(view 0 0 4.666666666666667 3.5)\n"
        "(morphview %r %r 4.7e-10 3.525e-10)\n(usleep 5000000)\n" % (DEEP_CX, DEEP_CY),
        "xaos": ["-renderframerate", "30"],
    },
}


def timed(cmd, cwd, env=None):
    t0 = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t0
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), proc.stderr.decode(errors="replace")))
    return seconds


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "3")))
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--cores", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()

    render = os.path.join(args.build, "batch", "kelvo-render")
    bench = os.path.join(args.build, "bench", "kelvo_bench")
    xaos = shutil.which("xaos")
    for path, what in ((render, "kelvo-render"), (bench, "kelvo_bench")):
        if not os.access(path, os.X_OK):
            sys.exit("%s not found at %s (build first: cmake --build build)" % (what, path))
    if not xaos:
        sys.exit("xaos is not installed (apt-get install -y xaos)")

    cores = max(1, args.cores)
    thread_counts = [1] if cores == 1 else [1, cores]
    print("machine: %d cores (%s)" % (cores, os.uname().machine))
    print("runs per figure: %d (medians)" % args.runs)

    work = tempfile.mkdtemp(prefix="kelvo_vs_xaos_")
    try:
        homes = {}
        for n in thread_counts:
            home = os.path.join(work, "home%d" % n)
            conf = os.path.join(home, ".config", "XaoS Project")
            os.makedirs(conf)
            with open(os.path.join(conf, "XaoS.conf"), "w") as f:
                f.write("[MainWindow]\nthreadCount=%d\n" % n)
            homes[n] = home
        for name, view in VIEWS.items():
            ext = view.get("ext", ".xpf")
            with open(os.path.join(work, name + ext), "w") as f:
                f.write((";XaoS animation file\n" if ext == ".xaf" else ";XaoS position file\n") + view["xpf"])

        times = {}
        for name, view in VIEWS.items():
            for n in thread_counts:
                out = view.get("out", name + ".pcx")
                kelvo_cmd = [render] + view["kelvo"] + ["--threads", str(n), "--quiet", "-o", out]
                env = dict(os.environ, HOME=homes[n], QT_QPA_PLATFORM="offscreen")
                xaos_cmd = [xaos, "-render", name + view.get("ext", ".xpf"), "-size", view.get("size", SIZE),
                            "-basename", name + "_"] + view.get("xaos", [])
                k, x = [], []
                for r in range(args.runs):
                    # A movie's frames from nothing each time (a second run would keep them).
                    shutil.rmtree(os.path.join(work, out), ignore_errors=True)
                    # Alternate the order so that neither always runs first.
                    if r % 2 == 0:
                        k.append(timed(kelvo_cmd, work))
                        x.append(timed(xaos_cmd, work, env))
                    else:
                        x.append(timed(xaos_cmd, work, env))
                        k.append(timed(kelvo_cmd, work))
                times[name, n] = (statistics.median(k), statistics.median(x))
                print("%-8s %2d thread%s  kelvo-render %8.3f s  xaos %8.3f s   (kelvo: %s; xaos: %s)"
                      % (name, n, " " if n == 1 else "s", times[name, n][0], times[name, n][1],
                         " ".join("%.3f" % t for t in k), " ".join("%.3f" % t for t in x)))
                sys.stdout.flush()

        for name in VIEWS:
            for n in thread_counts:
                k, x = times[name, n]
                print("ratio_kelvo_to_xaos[%s,%d]=%.4f" % (name, n, k / x))

        out = subprocess.run([bench, "batch_reference"], stdout=subprocess.PIPE, check=True).stdout.decode()
        figures = dict(line.split("=", 1) for line in out.splitlines() if "=" in line and " " not in line)
        steps = int(figures["deep_view_steps"])
        ref_rate = float(figures["reference_steps_per_second"])
        batch_rate = steps / times["deep", 1][0]
        print("deep view: %d iteration steps; kelvo-render on one thread %.4g steps/s, plain loop %.4g steps/s"
              % (steps, batch_rate, ref_rate))
        print("ratio_batch_rate_to_reference=%.4f" % (batch_rate / ref_rate))
        if cores > 1:
            for name in VIEWS:
                s = times[name, 1][0] / times[name, cores][0]
                print("speedup_all_cores[%s,%d]=%.3f (%.3f of the core count)" % (name, cores, s, s / cores))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
