// Two-double products by the fused multiply-add (Fma: only inlined into
// functions built for it) or as orbit/two_double.h makes them: the same
// doubles either way.
#pragma once

#include "orbit/two_double.h"

namespace deep {

template <bool Fma>
inline TwoDouble dd_mul(TwoDouble a, TwoDouble b) {
  if constexpr (Fma) {
    const double p = a.hi * b.hi;
    const double e = __builtin_fma(a.hi, b.hi, -p) + (a.hi * b.lo + a.lo * b.hi);
    return two_double::quick_two_sum(p, e);
  } else {
    return a * b;
  }
}

template <bool Fma>
inline TwoDoubleComplex dd_mul(const TwoDoubleComplex& a, const TwoDoubleComplex& b) {
  return TwoDoubleComplex{dd_mul<Fma>(a.re, b.re) - dd_mul<Fma>(a.im, b.im),
                          dd_mul<Fma>(a.re, b.im) + dd_mul<Fma>(a.im, b.re)};
}

}  // namespace deep
