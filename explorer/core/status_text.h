// Texts of the status display and of the progress line under the picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fractal/fractal_state.h"

// What the status display adds to the state: the room on the screen and a
// note for the user.
struct StatusLayout {
  std::size_t columns = 0;  // characters a line holds on the screen; 0: no limit
  std::string note;         // shown in place of the key line when not empty
};

// The status lines, from the display copies. While "%e" places the centre
// within half a pixel of the bitmap, the five lines as always; deeper,
// the first two give the centre with the digits that place it
// (placed_decimal) and the Julia and inversion flags, wrapped onto further
// lines where the screen is too narrow. A long picture name is shortened
// in the middle to fit the screen; so is the note.
std::vector<std::string> status_texts(const FractalState& s, const StatusLayout& layout = {});

// True when the "%e" texts of the status lines cannot place the centre (the
// box centre or the view's) within half a pixel of the bitmap.
bool status_needs_digits(const FractalState& s);

// The fewest decimals d with 10^-d at most `spacing`: the last digit then
// counts at most a pixel, and the rounded text lies within half a pixel.
// 0 for a spacing of 1 or more (or one that is not a finite nonzero value).
int decimals_to_place(const ScaledDouble& spacing);

// x rounded to `decimals` decimals: in fixed point, or in exponent form with
// the same last digit where that is shorter; trailing zeros dropped ("0"
// for a value that rounds to zero). When the shortest text that reads back
// to x at its own precision (exact_decimal) has fewer digits, that text:
// x is not known any closer.
std::string placed_decimal(const BigFloat& x, int decimals);

// The progress line (complete = false) or the closing line, which ends in
// "[Complete]", or "[Stopped]" after a render that was stopped (its pass
// counters past the last pass); the lines are equally long, so each
// overwrites the other. Past doubles all three name the render's route
// (fractal/route.h): "[two-double]", "[Complete, two-double]"; with verified
// counts on a perturbed view, what was counted again and what stayed
// uncertain instead: "[Complete, 12 recomputed, 0 uncertain]".
std::string progress_text(const FractalState& s, bool complete);
