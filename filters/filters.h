// Colouring filters: the per-iteration hook and the completion that turns the
// orbit's statistics into the final n_color.
#pragma once

#include "orbit/orbit.h"

constexpr int kFilterCount = 27;

extern const char* const filter_strings[kFilterCount];

// Per-iteration hook; the formulas call it once per step while filter != 0.
void Do_Filter(Orbit& o, const OrbitParams& p);

// Once per pixel after the formula, only while filter != 0.
void Filter_Complete(Orbit& o, const OrbitParams& p);

// Double to int by truncation toward zero, defined for every input: values
// that are not a number, infinite or outside the int range give
// kUndefinedColour. Filter_Complete turns such a colour into the background
// mark (n_color = kUndefinedColour, n_color_z = -1), so the pixel shows as
// background and the render goes on.
constexpr int kUndefinedColour = 0;
bool fits_int(double v);
int trunc_to_int(double v);
