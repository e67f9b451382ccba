// A first-order bound on the rounding error of a perturbed orbit, carried
// beside the offset in the same number type, and the decision whether the
// error could move the pass at which the pixel escapes.
//
// With z = Z + dz the pixel's value as computed and e its distance from the
// exact orbit of the pixel's point, one step of z^p + c makes
//   e' = (z + e)^p - z^p + (rounding of the step),
// |(z + e)^p - z^p| <= p (|z| + |e|)^(p-1) |e|, and the step's rounding is at
// most a few units in the last place of the terms it adds, taken with their
// moduli (|.|_1 = |re| + |im| bounds the modulus and is cheap). The escape
// test compares the double |z|^2 with the bailout: it is certain when the
// two are further apart than what the error and the rounding of z and of
// |z|^2 can change.
#pragma once

#include <cmath>

#include "orbit/complex.h"

namespace deep {

constexpr double kUnit = 0x1p-53;
// The terms of dc in a step (its own rounding from the pixel's position,
// inversion included, and the add).
constexpr double kDcTerms = 16;
// The offset's error at the start, against |dc|_1 (or the Julia start's).
constexpr double kStartError = 16 * kUnit;
// Per step of z^p + c: a complex add and product per Horner stage, the
// coefficient's own rounding and the last add.
constexpr double step_rounding(int p) { return (4 * p + 2) * kUnit; }
// The rounding of applying a skip map in doubles or extended exponents,
// against its terms taken with their moduli: at most seven roundings on
// the way of any term (the errors of the map's coefficients and the terms
// it drops are the table's, BlaModuli).
constexpr double kSkipApplyRounding = 8 * kUnit;

[[gnu::always_inline]] inline double norm1(ComplexValue v) { return std::fabs(v.re) + std::fabs(v.im); }

// The error of z = hi + (lo + dz) as the escape test sees it: the offset's,
// two roundings and the reference's own 106 bits. scale multiplies every
// rounding the bound counts (1; tests weaken the bound with less).
[[gnu::always_inline]] inline double escape_error(double e, double dz1, double z1, double scale) {
  return e + scale * (kUnit * (dz1 + 2 * z1) + 0x1p-104 * z1);
}

// Whether the test |z|^2 < bail could go the other way for the exact orbit:
// s = |z|^2 as computed, zabs at least sqrt(s), ez the error of z.
[[gnu::always_inline]] inline bool escape_in_doubt(double s, double zabs, double ez, double bail, double scale) {
  const double m = (2 * zabs + ez) * ez + scale * 8 * kUnit * s;
  return !(std::fabs(s - bail) > m);
}

// Float square roots within these bounds of s stand for the double ones.
constexpr double kFloatSqrtBelow = 0x1p-100, kFloatSqrtAbove = 0x1p100;
constexpr double kFloatSqrtMargin = 1 + 0x1p-22;

// At least sqrt(s), and within 2^-21 of it: from the square root in floats
// (cheaper on the vector lanes than the one in doubles: the bound needs
// no more) where s lies well inside their range. s rounded to float and
// its root are each within 2^-24 of the exact, so the margin covers both.
[[gnu::always_inline]] inline double modulus_above(double s) {
  if (!(s > kFloatSqrtBelow && s < kFloatSqrtAbove)) return std::sqrt(s);
  return static_cast<double>(std::sqrt(static_cast<float>(s))) * kFloatSqrtMargin;
}

// escape_in_doubt with zabs = modulus_above(s), the root taken only where
// |z|_1 (with a margin, at least modulus_above(s)) leaves the test in
// doubt: the same answer, the test being monotone in zabs.
[[gnu::always_inline]] inline bool escape_in_doubt_at(double s, double z1, double ez, double bail, double scale) {
  if (!escape_in_doubt(s, z1 * (1 + 0x1p-20), ez, bail, scale)) return false;
  return escape_in_doubt(s, modulus_above(s), ez, bail, scale);
}

// p (|z| + ez)^(p-1): how an error grows through one step.
[[gnu::always_inline]] inline double growth(int p, double zabs, double ez) {
  const double m = zabs + ez;
  double f = p;
  for (int j = 1; j < p; ++j) f *= m;
  return f;
}

}  // namespace deep
