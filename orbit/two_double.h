// Two-double numbers: a value as the unevaluated sum hi + lo of two doubles
// with |lo| at most half an ulp of hi, about 106 bits of mantissa in the
// exponent range of a double. The sums and products are the standard
// error-free transformations (Knuth's two-sum, the fused multiply-add for
// the product's error); the results are renormalised, so hi is always the
// double nearest the value.
//
// The complex type carries the textbook formulas of orbit/complex.h, so the
// formula steps written once for any number type run on it unchanged.
// Infinities and not-a-number flow on (an infinite hi may come with a NaN
// lo, and the next operation gives NaN): the escape and convergence tests
// fail on either, as they do on the doubles' infinities.
#pragma once

#include <cmath>

#include "orbit/complex.h"

struct TwoDouble {
  double hi = 0, lo = 0;
  constexpr TwoDouble() = default;
  constexpr TwoDouble(double h) : hi(h), lo(0) {}  // NOLINT: a double is a two-double
  constexpr TwoDouble(double h, double l) : hi(h), lo(l) {}
};

namespace two_double {

// s + e == a + b exactly, s = fl(a + b).
inline TwoDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
// The same for |a| >= |b| (or a == 0).
inline TwoDouble quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}
// p + e == a * b exactly (barring underflow), p = fl(a * b).
inline TwoDouble two_prod(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

}  // namespace two_double

inline TwoDouble operator+(TwoDouble a, TwoDouble b) {
  // The sum with an error bound relative to |a| + |b|, which is all the
  // orbit's accuracy asks for.
  const TwoDouble s = two_double::two_sum(a.hi, b.hi);
  return two_double::quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}
inline TwoDouble operator-(TwoDouble a) { return {-a.hi, -a.lo}; }
inline TwoDouble operator-(TwoDouble a, TwoDouble b) { return a + (-b); }
inline TwoDouble operator*(TwoDouble a, TwoDouble b) {
  TwoDouble p = two_double::two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return two_double::quick_two_sum(p.hi, p.lo);
}
inline TwoDouble operator/(TwoDouble a, TwoDouble b) {
  // One quotient of the leading parts, then the remainder's.
  const double q1 = a.hi / b.hi;
  const TwoDouble r = a - b * TwoDouble(q1);
  const double q2 = r.hi / b.hi;
  return two_double::quick_two_sum(q1, q2);
}
inline bool operator<(TwoDouble a, TwoDouble b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

// The value truncated toward zero, as a double holding an integer.
inline double trunc_value(TwoDouble a) {
  const double t = std::trunc(a.hi);
  if (t != a.hi) return t;  // hi is not an integer: lo cannot move the truncation
  if (a.hi > 0 && a.lo < 0) return t - 1;
  if (a.hi < 0 && a.lo > 0) return t + 1;
  return t;
}

struct TwoDoubleComplex {
  TwoDouble re, im;
  constexpr TwoDoubleComplex() = default;
  constexpr TwoDoubleComplex(TwoDouble r, TwoDouble i) : re(r), im(i) {}
  constexpr TwoDoubleComplex(ComplexValue v) : re(v.re), im(v.im) {}  // NOLINT: constants of the formulas
  // The nearest doubles.
  ComplexValue rounded() const { return {re.hi, im.hi}; }
};

// Non-template operators, so that a ComplexValue constant converts.
inline TwoDoubleComplex operator+(const TwoDoubleComplex& a, const TwoDoubleComplex& b) {
  return {a.re + b.re, a.im + b.im};
}
inline TwoDoubleComplex operator-(const TwoDoubleComplex& a, const TwoDoubleComplex& b) {
  return {a.re - b.re, a.im - b.im};
}
inline TwoDoubleComplex operator-(const TwoDoubleComplex& a) { return {-a.re, -a.im}; }
inline TwoDoubleComplex operator*(const TwoDoubleComplex& a, const TwoDoubleComplex& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline TwoDoubleComplex operator/(const TwoDoubleComplex& a, const TwoDoubleComplex& b) {
  const TwoDouble q = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / q, (a.im * b.re - a.re * b.im) / q};
}

// The escape test's measure on the nearest doubles, as the double formulas
// would compute it there.
inline double sum_sqrs(const TwoDoubleComplex& a) { return sum_sqrs(a.rounded()); }
