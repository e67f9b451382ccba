// An owned MPFR number (copyable), and conversions between MPFR and the
// extended-exponent type.
#pragma once

#include <mpfr.h>

#include <string>

#include "engine/deep/floatexp.h"

namespace deep {

class Mpfr {
 public:
  explicit Mpfr(mpfr_prec_t prec = 64) { mpfr_init2(v_, prec); mpfr_set_zero(v_, 1); }
  Mpfr(const Mpfr& o) { mpfr_init2(v_, mpfr_get_prec(o.v_)); mpfr_set(v_, o.v_, MPFR_RNDN); }
  Mpfr& operator=(const Mpfr& o) {
    if (this != &o) {
      mpfr_set_prec(v_, mpfr_get_prec(o.v_));
      mpfr_set(v_, o.v_, MPFR_RNDN);
    }
    return *this;
  }
  ~Mpfr() { mpfr_clear(v_); }

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  mpfr_prec_t prec() const { return mpfr_get_prec(v_); }

  // Parses decimal text (as many digits as given) at `prec` bits; false if
  // the text is not a number.
  static bool parse(const char* text, mpfr_prec_t prec, Mpfr& out) {
    out = Mpfr(prec);
    char* end = nullptr;
    const int r = mpfr_strtofr(out.v_, text, &end, 10, MPFR_RNDN);
    (void)r;
    return end != text && *end == '\0';
  }
  static Mpfr from_double(double d, mpfr_prec_t prec) {
    Mpfr m(prec);
    mpfr_set_d(m.v_, d, MPFR_RNDN);
    return m;
  }

 private:
  mpfr_t v_;
};

inline FloatExp to_floatexp(mpfr_srcptr x) {
  if (mpfr_zero_p(x)) return FloatExp();
  long ex = 0;
  const double m = mpfr_get_d_2exp(&ex, x, MPFR_RNDN);
  return FloatExp(m, ex);
}

inline void set_floatexp(mpfr_ptr out, FloatExp v) {
  mpfr_set_d(out, v.m, MPFR_RNDN);
  if (v.m != 0) mpfr_mul_2si(out, out, static_cast<long>(v.e), MPFR_RNDN);
}

}  // namespace deep
