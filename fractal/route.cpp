#include "fractal/route.h"

#include <algorithm>
#include <cstdint>

#include "formulas/formulas.h"

namespace {

// By formula: perturbation, two-double, MPFR, the unit scale, the
// two-double reach, two-double first. The power maps' perturbation holds a
// view near 0 as finely as doubles hold its coordinates; the other
// formulas' orbits add values of order 1 (Nova's start 1, 1 + z, the
// Newton polynomials' constants, any escaping orbit), so their depth near 0
// is measured against 1, and within the two-double numbers' reach those
// draw them, perturbation past it. Formula 00 has no orbit (its pattern is
// computed from c, on two-double numbers past doubles and from c rounded
// past them).
constexpr int kE = kTwoDoubleStepsExponent, kC = kTwoDoubleConvergingExponent;
constexpr Routes P{true, true, false, false, kE};         // perturbation
constexpr Routes E{true, true, false, true, kE, true};    // escape time: two-double, then perturbation
constexpr Routes C{true, true, false, true, kC, true};    // convergence: two-double, then perturbation
constexpr Routes kPattern{false, true, true, false, kE};
constexpr Routes kRoutes[kFormulaCount] = {
    kPattern, P, C, E, E, C, C, C, C, C,  // 00 - 09
    P, P, P, P, E, E, E, E, C, C,         // 10 - 19
    C, C, C, C, C, C, C, C, C, C,         // 20 - 29
    C, C, C, C, C, C,                     // 30 - 35
};
constexpr Routes kNone{false, false, false, false, kE};

bool regular(mpfr_srcptr x) { return mpfr_regular_p(x) != 0; }

}  // namespace

const char* route_name(Route r) {
  switch (r) {
    case Route::Doubles: return "doubles";
    case Route::TwoDouble: return "two-double";
    case Route::Perturbation: return "perturbation";
    case Route::Mpfr: return "MPFR";
    case Route::TooDeep: break;
  }
  return "too deep";
}

Depth view_depth(const DeepRect& r, int cols, int rows, bool unit_scale, int two_double_exponent) {
  // A view of no extent or not finite is the doubles' (they draw what they
  // always drew).
  if (!r.w.finite() || !r.h.finite() || !mpfr_number_p(r.cx.get()) || !mpfr_number_p(r.cy.get()))
    return Depth::Doubles;
  const ScaledDouble sp = pixel_spacing(r, cols, rows);
  if (sp.m == 0) return Depth::Doubles;
  if (extent_too_fine(r.w) || extent_too_fine(r.h)) return Depth::TooFine;
  int64_t top = unit_scale ? 1 : INT64_MIN;  // 1 = 0.5 * 2^1
  for (const BigFloat* c : {&r.cx, &r.cy})
    if (regular(c->get())) top = std::max<int64_t>(top, mpfr_get_exp(c->get()));
  for (const ScaledDouble* x : {&r.w, &r.h})
    if (x->m != 0) top = std::max<int64_t>(top, x->e - 1);
  if (sp.e <= kDoubleFloorExponent) return Depth::Beyond;
  if (sp.e > top - kDoubleStepsExponent) return Depth::Doubles;
  if (sp.e > top - two_double_exponent) return Depth::TwoDouble;
  return Depth::Beyond;
}

Routes deep_routes(int formula, int /*jul*/, int /*bInvert*/) {
  return formula >= 0 && formula < kFormulaCount ? kRoutes[formula] : kNone;
}

Route choose_route(const DeepRect& r, int cols, int rows, int formula, int jul, int bInvert) {
  const Routes k = deep_routes(formula, jul, bInvert);
  const Depth d = view_depth(r, cols, rows, k.unit_scale, k.two_double_exponent);
  if (d == Depth::Doubles) return Route::Doubles;
  if (d == Depth::TooFine) return Route::TooDeep;
  if (k.two_double_first && k.two_double && d == Depth::TwoDouble) return Route::TwoDouble;
  if (k.perturbation) return Route::Perturbation;
  if (k.two_double && d == Depth::TwoDouble) return Route::TwoDouble;
  if (k.mpfr) return Route::Mpfr;
  return Route::TooDeep;
}
