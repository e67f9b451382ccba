"""Figures of the running explorer under Xvfb (640x480): the CPU time the
command loop takes while it waits, and the colour-cycling ticks per second.

  KELVO_BIN=build/kelvo KELVO_EXPECT=build/tests/kelvo_e2e_expect \\
      python3 bench/explorer_figures.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from kelvo_e2e import Session, expect_indices  # noqa: E402
from test_cycling import start_cycling, ticks_shown  # noqa: E402

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of the process (all its threads) so far."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND


def cpu_share(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    indices = expect_indices()
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.park_pointer()
        time.sleep(0.5)
        print("command loop idle: %.1f%% of a core over 5 s (the library's own thread included)"
              % (100 * cpu_share(s.proc.pid, 5.0)))

        t0 = start_cycling(s)
        share = cpu_share(s.proc.pid, 3.0)
        s.key("space")
        elapsed = time.monotonic() - t0
        time.sleep(0.3)
        n = ticks_shown(s.frame(), indices)
        print("rotatepal (rest(10) a tick): %d ticks in %.2f s = %.0f ticks/s, %.1f%% of a core"
              % (n, elapsed, n / elapsed, 100 * share))
        s.key("Escape")
        s.wait_exit()


if __name__ == "__main__":
    main()
