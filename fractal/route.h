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
// (|centre| or half an extent).
enum class Depth {
  Doubles,    // spacing above 2^(E-42) and above 2^-960
  TwoDouble,  // spacing above 2^(E-95) and above 2^-960
  Beyond,     // finer, down to 2^-1000000
  TooFine,    // finer than 2^-1000000 (extent_too_fine)
};
constexpr int kTwoDoubleStepsExponent = 95;
Depth view_depth(const DeepRect& r, int cols, int rows);

// The routes past doubles a formula has, best first: perturbation, then
// two-double while the view is within its reach, then MPFR.
struct Routes {
  bool perturbation;
  bool two_double;
  bool mpfr;
};
Routes deep_routes(int formula, int jul, int bInvert);

// The route of formula `formula` (in Julia mode when jul != 0, inverted when
// bInvert != 0) on the view r drawn on a cols x rows bitmap.
Route choose_route(const DeepRect& r, int cols, int rows, int formula, int jul, int bInvert);
