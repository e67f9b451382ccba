"""Colour cycling with C: the palette moves, the bitmap does not, a key
stops it, and the direction of each start value carries over to the next
run. The ticks shown are found by matching the screen against the mix
palette of the start values after n ticks, walked here by the rules."""

import time

from kelvo_e2e import Failure, Session, expect_indices, expect_render, mix_palette, run_tests, vga, wait_until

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


_walked_palettes = []  # the mix palette after n ticks, as bytes, for n = 0, 1, ...
_walk = walks(1 << 30)


def walked_palette(n):
    while len(_walked_palettes) <= n:
        _, starts = next(_walk)
        _walked_palettes.append([bytes(c) for c in mix_palette(starts)])
    return _walked_palettes[n]


def ticks_shown(frame, indices, limit=5000):
    """The n for which the frame shows the mix palette after n ticks, or None."""
    seen = palette_on_screen(frame, indices)
    for n in range(limit + 1):
        pal = walked_palette(n)
        if all(pal[i] == c for i, c in seen.items()):
            return n
    return None


def wait_ticks_past(s, indices, ticks, timeout=60):
    """Waits while the cycling runs until the frame shows more than `ticks`
    ticks (a machine under load makes fewer ticks a second)."""
    def past():
        try:
            n = ticks_shown(s.frame(), indices)
        except Failure:  # a screenshot taken while the screen took the new palette
            return None
        return n is not None and n > ticks
    wait_until(past, timeout, "the cycling to walk past %d ticks" % ticks, interval=0.1)


def changed_frame(s, other):
    """The frame on the screen if it differs from other, else None."""
    frame = s.frame()
    return frame if frame.differences(other) > 0 else None


def start_cycling(s):
    """Presses C; returns the time of the press, when the cycling starts."""
    s.xdo("keydown", "c")
    t0 = time.monotonic()
    time.sleep(0.08)
    s.xdo("keyup", "c")
    return t0


def cycle(s, seconds, stop_key="space"):
    """Runs the cycling for about `seconds`; returns the time between the key
    that starts it and the key that stops it."""
    t0 = start_cycling(s)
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
        t0 = start_cycling(s)
        a = wait_until(lambda: changed_frame(s, before), 10, "the colours to move")
        wait_until(lambda: changed_frame(s, a), 10, "the colours to move on")
        wait_ticks_past(s, indices, 183)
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

        # The program goes on: Esc, then Esc again, ends it.
        assert s.quit() == 0


def scaled_palette():
    """The "Scaled" palette on the 0..63 scale, from its table of ramps."""
    pal = []
    for k in range(32):
        pal.append((0, 0, 63 - 2 * k))
    for k in range(32):
        pal.append((0, 2 * k, 2 * k))
    for k in range(32):
        pal.append((63 - 2 * k, 0, 63 - 2 * k))
    for k in range(32):
        pal.append((2 * k, 0, 0))
    for k in range(32):
        pal.append((63 - 2 * k, 63 - 2 * k, 0))
    for k in range(32):
        pal.append((0, 2 * k, 0))
    for k in range(64):
        pal.append((63 - k, 63 - k, 63 - k))
    pal[0] = (0, 0, 0)
    pal[255] = (63, 63, 63)
    return pal


def rotated(pal, n):
    """The palette after n ticks of the rotation of entries 1 to 254."""
    return [pal[0]] + [pal[(k - 1 + n) % 254 + 1] for k in range(1, 255)] + [pal[255]]


def rotations_shown(frame, indices, pal):
    seen = palette_on_screen(frame, indices)
    found = [n for n in range(254) if all(bytes(vga(*rotated(pal, n)[i])) == c for i, c in seen.items())]
    return found


DIALOG_INK, DIALOG_PAPER = (0, 0, 0), (255, 255, 255)  # colours 255 and 0 of the GUI palette


def test_rotation_of_another_palette_and_the_dialog_keys():
    from test_file_commands import save_with_proposed_name

    indices = expect_indices()
    scaled = scaled_palette()
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        s.focus()
        # D: pick the "Scaled" palette and draw.
        s.key("d")
        s.click_text("03.) Scaled", fg=DIALOG_INK, bg=DIALOG_PAPER)
        s.click_text("Draw", fg=DIALOG_INK, bg=DIALOG_PAPER)
        s.wait_complete()
        scaled_frame = expect_render(pallete_type=2)
        s.assert_frame(scaled_frame, "scaled")
        assert rotations_shown(s.frame(), indices, scaled) == [0]

        t0 = start_cycling(s)
        time.sleep(1.5)
        s.key("space")
        elapsed = time.monotonic() - t0
        time.sleep(0.3)
        frame = s.frame()
        time.sleep(0.3)
        assert s.frame().differences(frame) == 0, "the rotation did not stop at the key"
        found = rotations_shown(frame, indices, scaled)
        assert len(found) == 1 and found[0] > 5, ("rotation", found)
        n = found[0]
        print("rotatepal_01: %d ticks in %.2f s, %.1f ticks/s" % (n, elapsed, n / elapsed))

        # The mix start values are now entry 254's components; the saved
        # parameter file shows them.
        entry = rotated(scaled, n)[254]
        prx = save_with_proposed_name(s)[:-4] + ".prx"
        lines = open(prx).read().split("\n")
        assert lines[10:13] == ["Red Start     = %d" % entry[0], "Green Start   = %d" % entry[1],
                                "Blue Start    = %d" % entry[2]], (entry, lines[10:13])
        assert lines[18] == "Pallete Type  = 2"

        # H opens the dialog too; Esc closes it (its fields apply, the palette
        # is generated afresh) and the loop goes on without a render.
        s.focus()
        s.key("h")
        wait_until(lambda: s.find_text("Draw", DIALOG_INK, DIALOG_PAPER), 10, "the dialog")
        s.key("Escape")
        s.park_pointer()
        wait_until(lambda: s.frame().differences(scaled_frame) == 0, 10, "the frame again")
        time.sleep(1.0)
        s.check_running()
        assert s.quit() == 0


if __name__ == "__main__":
    run_tests([test_cycling_moves_the_palette_until_a_key_and_continues_its_directions,
               test_rotation_of_another_palette_and_the_dialog_keys])
