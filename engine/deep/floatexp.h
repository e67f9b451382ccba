// Numbers with a double mantissa and a 64-bit binary exponent, for pixel
// offsets below the range of doubles (about 1e-308): value = m * 2^e.
// A normalised value has 0.5 <= |m| < 1, or m = 0 with e = 0. The complex
// form shares one exponent between both parts, scaled to the larger part, so
// a part far below the other rounds away as it would relative to |value|.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "orbit/complex.h"

namespace deep {

// Exponents are clamped here when turned back into doubles (ldexp takes an
// int); anything beyond is 0 or infinite as a double anyway.
constexpr int64_t kExpClamp = 1 << 20;

// 2^k as a double for -1022 <= k <= 1023, built from its bits.
inline double pow2(int64_t k) {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The binary exponent frexp would give for a finite nonzero normal double.
inline int64_t exponent_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<int64_t>((bits >> 52) & 0x7ff) - 1022;
}

// Scales v by 2^k for any k: values that leave the double range become 0 or
// infinite as multiplication would make them.
inline double scale2(double v, int64_t k) {
  if (k >= -1022 && k <= 1023) return v * pow2(k);
  // |v| < 2 for the normalised parts this is called with: far below the
  // range every value is 0, far above infinite.
  if (k < -1100) return v * 0.0;
  if (k > kExpClamp) k = kExpClamp;
  return std::ldexp(v, static_cast<int>(k));
}

struct FloatExp {
  double m = 0;
  int64_t e = 0;

  FloatExp() = default;
  FloatExp(double mant, int64_t ex) : m(mant), e(ex) { normalise(); }
  static FloatExp from_double(double v) { return FloatExp(v, 0); }

  void normalise() {
    if (m == 0 || !std::isfinite(m)) {
      if (m == 0) e = 0;
      return;
    }
    int ex;
    m = std::frexp(m, &ex);
    e += ex;
  }
  double to_double() const { return scale2(m, e); }
};

inline FloatExp operator*(FloatExp a, FloatExp b) { return FloatExp(a.m * b.m, a.e + b.e); }
inline FloatExp operator-(FloatExp a) { return FloatExp(-a.m, a.e); }

inline FloatExp operator+(FloatExp a, FloatExp b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  if (a.e < b.e) {
    const FloatExp t = a;
    a = b;
    b = t;
  }
  const int64_t shift = b.e - a.e;
  if (shift < -110) return a;
  return FloatExp(a.m + b.m * pow2(shift), a.e);
}
inline FloatExp operator-(FloatExp a, FloatExp b) { return a + (-b); }

// a < b for finite values.
inline bool operator<(FloatExp a, FloatExp b) {
  if (a.m == 0 || b.m == 0 || (a.m < 0) != (b.m < 0)) return a.m < b.m;
  if (a.e != b.e) return (a.e < b.e) == (a.m > 0);
  return a.m < b.m;
}

struct FloatExpComplex {
  double re = 0, im = 0;
  int64_t e = 0;

  FloatExpComplex() = default;
  FloatExpComplex(double r, double i, int64_t ex) : re(r), im(i), e(ex) { normalise(); }
  static FloatExpComplex from(ComplexValue v) { return FloatExpComplex(v.re, v.im, 0); }
  static FloatExpComplex from(FloatExp r, FloatExp i) {
    if (r.m == 0) return FloatExpComplex(0, i.m, i.e);
    if (i.m == 0) return FloatExpComplex(r.m, 0, r.e);
    const int64_t e = r.e > i.e ? r.e : i.e;
    return FloatExpComplex(scale2(r.m, r.e - e), scale2(i.m, i.e - e), e);
  }

  // Scales so the larger part lies in [0.5, 1). Zero, infinities and
  // not-a-number are left as they are.
  void normalise() {
    const double big = std::fabs(re) > std::fabs(im) ? std::fabs(re) : std::fabs(im);
    if (big == 0) {
      e = 0;
      return;
    }
    if (!std::isfinite(big)) return;
    int64_t k;
    if (big >= 0x1p-1022) {
      k = exponent_of(big);
    } else {
      int ex;
      (void)std::frexp(big, &ex);
      k = ex;
    }
    if (k == 0) return;
    if (k > -1022 && k <= 1023) {
      const double s = pow2(-k);
      re *= s;
      im *= s;
    } else {
      re = std::ldexp(re, static_cast<int>(-k));
      im = std::ldexp(im, static_cast<int>(-k));
    }
    e += k;
  }

  ComplexValue to_complex() const { return {scale2(re, e), scale2(im, e)}; }
  bool is_zero() const { return re == 0 && im == 0; }
  // Squared modulus with its own exponent.
  FloatExp norm() const { return FloatExp(re * re + im * im, 2 * e); }
};

inline FloatExpComplex operator*(const FloatExpComplex& a, const FloatExpComplex& b) {
  return FloatExpComplex(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re, a.e + b.e);
}

inline FloatExpComplex operator+(const FloatExpComplex& a, const FloatExpComplex& b) {
  if (b.is_zero()) return a;
  if (a.is_zero()) return b;
  if (a.e >= b.e) {
    const int64_t shift = b.e - a.e;
    if (shift < -110) return a;
    const double s = pow2(shift);
    return FloatExpComplex(a.re + b.re * s, a.im + b.im * s, a.e);
  }
  const int64_t shift = a.e - b.e;
  if (shift < -110) return b;
  const double s = pow2(shift);
  return FloatExpComplex(a.re * s + b.re, a.im * s + b.im, b.e);
}

inline FloatExpComplex operator-(const FloatExpComplex& a) { return {-a.re, -a.im, a.e}; }

// 1/b; b normalised keeps |b|^2 in [0.25, 2).
inline FloatExpComplex reciprocal(const FloatExpComplex& b) {
  const double q = b.re * b.re + b.im * b.im;
  return FloatExpComplex(b.re / q, -b.im / q, -b.e);
}

// Multiplication by a small integer (binomial coefficients).
inline FloatExpComplex scaled(const FloatExpComplex& a, double k) { return FloatExpComplex(a.re * k, a.im * k, a.e); }

}  // namespace deep
