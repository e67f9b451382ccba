#include "fractal/route.h"

#include <algorithm>
#include <cstdint>

#include "formulas/formulas.h"

namespace {

// By formula: perturbation, two-double, MPFR. Formula 00 has no orbit; its
// pattern is computed from c on two-double numbers, and past them from c
// rounded to doubles by the MPFR route's fallback.
constexpr Routes P{true, true, true};   // perturbation, two-double
constexpr Routes T{false, true, true};  // two-double, then every pixel in MPFR
constexpr Routes kRoutes[kFormulaCount] = {
    T, P, P, P, P, T, P, P, P, P,  // 00 - 09
    P, P, P, P, P, P, P, P, P, P,  // 10 - 19
    P, P, P, P, P, P, P, P, P, P,  // 20 - 29
    P, P, P, P, P, P,              // 30 - 35
};
constexpr Routes kNone{false, false, false};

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

Depth view_depth(const DeepRect& r, int cols, int rows) {
  if (!view_needs_perturbation(r, cols, rows)) return Depth::Doubles;
  if (extent_too_fine(r.w) || extent_too_fine(r.h)) return Depth::TooFine;
  const ScaledDouble sp = pixel_spacing(r, cols, rows);
  int64_t top = INT64_MIN;
  for (const BigFloat* c : {&r.cx, &r.cy})
    if (regular(c->get())) top = std::max<int64_t>(top, mpfr_get_exp(c->get()));
  for (const ScaledDouble* x : {&r.w, &r.h})
    if (x->m != 0) top = std::max<int64_t>(top, x->e - 1);
  if (sp.e > top - kTwoDoubleStepsExponent && sp.e > kDoubleFloorExponent) return Depth::TwoDouble;
  return Depth::Beyond;
}

Routes deep_routes(int formula, int /*jul*/, int /*bInvert*/) {
  return formula >= 0 && formula < kFormulaCount ? kRoutes[formula] : kNone;
}

Route choose_route(const DeepRect& r, int cols, int rows, int formula, int jul, int bInvert) {
  const Depth d = view_depth(r, cols, rows);
  if (d == Depth::Doubles) return Route::Doubles;
  const Routes k = deep_routes(formula, jul, bInvert);
  if (d == Depth::TooFine) return Route::TooDeep;
  if (k.perturbation) return Route::Perturbation;
  if (k.two_double && d == Depth::TwoDouble) return Route::TwoDouble;
  if (k.mpfr) return Route::Mpfr;
  return Route::TooDeep;
}
