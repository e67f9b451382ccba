// MPFR numbers with the textbook operators, so the formulas' generic steps
// (formulas/steps-inl.h) and entries (formulas/formula_defs.h) run on them
// unchanged: the reference orbits of the deep renderer and the pixels of
// its MPFR route.
//
// Every number made on a thread takes that thread's working precision
// (MpPrecision sets it). Up to kInlineLimbs limbs live inside the number,
// so the temporaries of an expression cost no allocation.
#pragma once

#include <mpfr.h>

#include "orbit/orbit.h"

namespace deep {

inline thread_local mpfr_prec_t g_mp_prec = 128;

// Sets the working precision of this thread for its lifetime.
class MpPrecision {
 public:
  explicit MpPrecision(mpfr_prec_t p) : old_(g_mp_prec) { g_mp_prec = p; }
  ~MpPrecision() { g_mp_prec = old_; }
  MpPrecision(const MpPrecision&) = delete;
  MpPrecision& operator=(const MpPrecision&) = delete;

 private:
  mpfr_prec_t old_;
};

class MpReal {
 public:
  static constexpr int kInlineLimbs = 14;

  MpReal() { init(g_mp_prec); }
  MpReal(double d) {  // NOLINT: doubles mix into expressions
    init(g_mp_prec);
    mpfr_set_d(v_, d, MPFR_RNDN);
  }
  explicit MpReal(mpfr_srcptr x) {
    init(g_mp_prec);
    mpfr_set(v_, x, MPFR_RNDN);
  }
  MpReal(const MpReal& o) {
    init(mpfr_get_prec(o.v_));
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  // Keeps its own precision.
  MpReal& operator=(const MpReal& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~MpReal() {
    if (heap_) mpfr_clear(v_);
  }

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }

 private:
  void init(mpfr_prec_t prec) {
    heap_ = mpfr_custom_get_size(prec) > sizeof buf_;
    if (heap_) {
      mpfr_init2(v_, prec);
      mpfr_set_zero(v_, 1);
    } else {
      mpfr_custom_init(buf_, prec);
      mpfr_custom_init_set(v_, MPFR_ZERO_KIND, 0, prec, buf_);
    }
  }
  mpfr_t v_;
  bool heap_;
  mp_limb_t buf_[kInlineLimbs];
};

#define KELVO_MP_BINARY(OP, FN)                                          \
  inline MpReal operator OP(const MpReal& a, const MpReal& b) {         \
    MpReal r;                                                            \
    FN(r.get(), a.get(), b.get(), MPFR_RNDN);                            \
    return r;                                                            \
  }
KELVO_MP_BINARY(+, mpfr_add)
KELVO_MP_BINARY(-, mpfr_sub)
KELVO_MP_BINARY(*, mpfr_mul)
KELVO_MP_BINARY(/, mpfr_div)
#undef KELVO_MP_BINARY

inline MpReal operator-(const MpReal& a) {
  MpReal r;
  mpfr_neg(r.get(), a.get(), MPFR_RNDN);
  return r;
}

struct MpC {
  MpReal re, im;

  MpC() = default;
  MpC(const MpReal& r, const MpReal& i) : re(r), im(i) {}
  MpC(ComplexValue v) : re(v.re), im(v.im) {}  // NOLINT: constants mix into expressions
  ComplexValue to_complex() const { return {re.to_double(), im.to_double()}; }
};

inline MpC operator+(const MpC& a, const MpC& b) { return {a.re + b.re, a.im + b.im}; }
inline MpC operator-(const MpC& a, const MpC& b) { return {a.re - b.re, a.im - b.im}; }
inline MpC operator-(const MpC& a) { return {-a.re, -a.im}; }
inline MpC operator*(const MpC& a, const MpC& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline MpC operator/(const MpC& a, const MpC& b) {
  const MpReal q = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / q, (a.im * b.re - a.re * b.im) / q};
}

// The number policy of the generic steps.
struct MpNum {
  using C = MpC;
  static MpC k(ComplexValue v) { return MpC(v); }
};

// The orbit variables of a formula in MPFR (the fields the steps and the
// entries read and write); the escape and convergence tests see doubles.
struct MpOrbit {
  MpC z, c, c1, z1, z2, z3, z4, z5, z8, z12, zd;
  double d = 0;
  int n_color = 2;

  static double sqrs(const MpC& v) { return sum_sqrs(v.to_complex()); }
  double sum_sqrs_z() const { return sqrs(z); }
  double sum_sqrs_z3() const { return sqrs(z3); }
  double sum_sqrs_zd() const { return sqrs(zd); }
};

}  // namespace deep
