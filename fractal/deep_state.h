// The state's high-precision view (s.deep) kept together with its doubles.
//
// The doubles (minx ... maxy, the pending and undo copies, CRMID, CIMID,
// CRMID_JUL, CIMID_JUL, dMagnification) stay what the double arithmetic of
// the specified commands makes them while doubles can hold the view; where
// they cannot (view_needs_perturbation for the bitmap's size), they are the
// values rounded from the high-precision view instead. Code that only knows
// the doubles may write them: sync_deep_view then takes every part whose
// doubles changed from those doubles.
#pragma once

#include "fractal/deep_view.h"
#include "fractal/fractal_state.h"
#include "fractal/route.h"

// Takes each part of s.deep whose doubles changed since it was last set (or
// that was never set) from the doubles.
void sync_deep_view(FractalState& s);

// True when the view r needs more than doubles on the state's bitmap.
bool needs_deep(const FractalState& s, const DeepRect& r);

// The state's view needs more than doubles (after sync_deep_view).
bool state_needs_perturbation(FractalState& s);

// Set one part and its doubles. The doubles are rounded from the new value
// when `round` is true, else they are left as the caller set them; either
// way the part's shadow records them.
enum class DeepPart { View, Pending, Undo };
void put_rect(FractalState& s, DeepPart part, DeepRect r, bool round);
void put_mid(FractalState& s, BigFloat x, BigFloat y, bool round);
void put_julia(FractalState& s, BigFloat x, BigFloat y, bool round);
void put_magnification(FractalState& s, const ScaledDouble& m, bool round);

// The record of the doubles of every part, after the caller set them.
void record_all_doubles(FractalState& s);

// How a render of the state goes (fractal/route.h): choose_route for its
// view on its bitmap and its formula. Both programs take this one decision.
Route render_route(FractalState& s);

// The magnification of the state's view at full range, with the aspect
// factors of the frame as the status display takes them.
ScaledDouble state_magnification(FractalState& s);

// The message for a view too deep for its formula.
std::string too_deep_text(FractalState& s);

// The magnification text of the status display: "%e" of dMagnification, or
// of the high-precision magnification where the double cannot hold it.
std::string magnification_text(const FractalState& s);

// "%e" of a status coordinate: the double d, or, in a view past double
// precision where d is zero or subnormal but the high-precision value is
// not (a view near 0 past the double range), that value. Which: 0 Left, 1 Top, 2 Right, 3 Bottom, 4
// xmid, 5 ymid.
std::string coordinate_text(const FractalState& s, double d, int which);

// Whether the parameter file needs its added lines: the 15 decimals of its
// view lines (an error of up to 5e-16) are coarser than a thousandth of the
// bitmap's pixel spacing, or the view needs perturbation. Never for a view
// that is not finite.
bool needs_exact_lines(const FractalState& s);
