// Which arithmetic renders a view: chosen from the view (its depth on the
// bitmap) and the formula alone, so that the explorer, kelvo-render and the
// tests take the same decision.
#pragma once

#include "fractal/deep_view.h"

enum class Route {
  Doubles,       // the double formulas, as always
  TwoDouble,     // the same steps on two-double numbers (about 106 bits)
  Perturbation,  // an MPFR reference orbit and double (or extended) offsets
  Mpfr,          // every pixel iterated in MPFR at the view's precision
  TooDeep,       // no route reaches the view for this formula
};

// The name the progress lines show: "doubles", "two-double",
// "perturbation", "MPFR", "too deep".
const char* route_name(Route r);

// How fine a view is on a cols x rows bitmap, measured by the pixel spacing
// against 2^E, the power of two just above the view's largest coordinate
// (|centre| or half an extent), or just above 1 when `unit_scale` and the
// view is smaller (see Routes).
enum class Depth {
  Doubles,    // spacing above 2^(E-42) and above 2^-960
  TwoDouble,  // spacing above 2^(E-two_double_exponent) and above 2^-960
  Beyond,     // finer, down to 2^-1000000
  TooFine,    // finer than 2^-1000000 (extent_too_fine)
};
// The two-double numbers' reach: a spacing of 2^-95 of the largest
// coordinate, 11 bits above their 106 as doubles keep 11 above their 53 at
// 2^-42. The convergence test of the Nova and Newton formulas compares the
// squared length of a step with minsize (1e-20): the step, a difference of
// two values near the same root, keeps only what the 106 bits of those
// values leave of it, and the edges of the counts drift past about 2^-80
// (tests/unit/two_double_test.cpp measures both).
constexpr int kTwoDoubleStepsExponent = 95;
constexpr int kTwoDoubleConvergingExponent = 75;
Depth view_depth(const DeepRect& r, int cols, int rows, bool unit_scale = false,
                 int two_double_exponent = kTwoDoubleStepsExponent);

// The routes past doubles a formula has, best first: perturbation, then
// two-double while the view is within its reach (two_double_exponent),
// then MPFR. unit_scale: without perturbation the orbit adds the pixel's
// values to values of order 1 (Nova's start z = 1, the 1 and c - 1 of the
// Newton maps, any escaping orbit), so near 0 a view is as deep as its
// spacing is against 1; without it, doubles would draw such a view flat.
// two_double_first: within their reach the two-double numbers draw the
// view before perturbation does (the formulas whose perturbation came
// after them: the same steps on wider numbers, no reference orbit).
struct Routes {
  bool perturbation;
  bool two_double;
  bool mpfr;
  bool unit_scale;
  int two_double_exponent;
  bool two_double_first = false;
};
Routes deep_routes(int formula, int jul, int bInvert);

// The route of formula `formula` (in Julia mode when jul != 0, inverted when
// bInvert != 0) on the view r drawn on a cols x rows bitmap.
Route choose_route(const DeepRect& r, int cols, int rows, int formula, int jul, int bInvert);

// The route when every pixel past doubles is asked in MPFR (`mpfr`).
inline Route asked_route(Route r, bool mpfr) {
  return mpfr && (r == Route::TwoDouble || r == Route::Perturbation) ? Route::Mpfr : r;
}
