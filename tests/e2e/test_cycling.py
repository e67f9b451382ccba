"""Colour cycling with C: the palette moves, the bitmap does not, a key
stops it, and the direction of each start value carries over to the next
run. The ticks shown are found by matching the screen against the mix
palette of the start values after n ticks, walked here by the rules."""

import time

from kelvo_e2e import Failure, Session, expect_indices, mix_palette, run_tests

START_VALUES = (73, 57, 86)


def walk(value, up):
    """One tick of a start value: up to 255, down to 0, turning at the ends."""
    if up:
        return (value - 1, False) if value > 254 else (value + 1, True)
    return (value + 1, True) if value <= 0 else (value - 1, False)


def walks(limit, starts=START_VALUES):
    """(n, start values) for n = 0 .. limit ticks from fresh directions."""
    values, ups = list(starts), [True, True, True]
    yield 0, tuple(values)
    for n in range(1, limit + 1):
        for i in range(3):
            values[i], ups[i] = walk(values[i], ups[i])
        yield n, tuple(values)


def palette_on_screen(frame, indices):
    """{index: colour} of the frame; fails if one index shows two colours
    (the bitmap under the palette has changed)."""
    seen = {}
    for i, index in enumerate(indices):
        colour = frame.data[3 * i:3 * i + 3]
        if seen.setdefault(index, colour) != colour:
            raise Failure("index %d shows as %s and %s: the bitmap changed" % (index, seen[index].hex(),
                                                                              colour.hex()))
    return seen


def ticks_shown(frame, indices, limit=5000):
    """The n for which the frame shows the mix palette after n ticks, or None."""
    seen = palette_on_screen(frame, indices)
    for n, starts in walks(limit):
        pal = mix_palette(starts)
        if all(bytes(pal[i]) == c for i, c in seen.items()):
            return n
    return None


def cycle(s, seconds, stop_key="space"):
    """Runs the cycling for about `seconds`; returns the time between the key
    that starts it and the key that stops it."""
    s.xdo("keydown", "c")
    t0 = time.monotonic()
    time.sleep(0.08)
    s.xdo("keyup", "c")
    time.sleep(max(0.0, seconds - 0.08))
    s.xdo("keydown", stop_key)
    t1 = time.monotonic()
    time.sleep(0.08)
    s.xdo("keyup", stop_key)
    return t1 - t0


def test_cycling_moves_the_palette_until_a_key_and_continues_its_directions():
    indices = expect_indices()
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.focus()
        s.park_pointer()
        before = s.frame()
        assert ticks_shown(before, indices, limit=0) == 0

        # First run: long enough for blue (86) and red (73) to turn at 255,
        # after 170 and 183 ticks.
        s.xdo("keydown", "c")
        t0 = time.monotonic()
        time.sleep(0.08)
        s.xdo("keyup", "c")
        time.sleep(0.3)
        a = s.frame()
        time.sleep(0.3)
        b = s.frame()
        assert a.differences(before) > 0 and b.differences(a) > 0, "the colours do not move"
        time.sleep(max(0.0, 2.6 - (time.monotonic() - t0)))
        s.key("space")
        elapsed = time.monotonic() - t0
        time.sleep(0.3)
        stopped = s.frame()
        time.sleep(0.5)
        assert s.frame().differences(stopped) == 0, "the cycling did not stop at the key"
        n1 = ticks_shown(stopped, indices)
        assert n1 is not None and n1 > 183, ("the screen shows no mix palette walked past the turns", n1)
        print("cycling: %d ticks in %.2f s, %.0f ticks/s" % (n1, elapsed, n1 / elapsed))

        # Second run: it matches the walk of n1 + n2 ticks only if every
        # direction carried over from the first run.
        cycle(s, 0.8)
        time.sleep(0.3)
        n = ticks_shown(s.frame(), indices)
        assert n is not None and n > n1, ("second run", n1, n)

        # The program goes on: Esc ends it.
        s.key("Escape")
        assert s.wait_exit() == 0


if __name__ == "__main__":
    run_tests([test_cycling_moves_the_palette_until_a_key_and_continues_its_directions])
