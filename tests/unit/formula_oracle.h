// A brute-force oracle for every formula: one pixel's orbit in MPFR at a
// given precision, through the formula's entry (formula_defs.h) and step
// (steps-inl.h) on an MPFR complex type with the textbook arithmetic, and
// the counting, orbit tests and filter hook of the double loops on z
// rounded to doubles. It shares the formulas' definitions with the code
// under test, not its numbers: what it checks is the arithmetic. The orbit
// is recorded once and any filter replayed on it.
#pragma once

#include <mpfr.h>

#include <utility>
#include <vector>

#include "filters/filters.h"
#include "formulas/formula_defs.h"
#include "fractal/render_job.h"
#include "orbit/orbit.h"

namespace formula_oracle {

// The precision of the numbers made on this thread.
inline thread_local mpfr_prec_t precision = 128;

class Real {
 public:
  Real() {
    mpfr_init2(v_, precision);
    mpfr_set_zero(v_, 1);
  }
  Real(double d) {  // NOLINT: constants of the formulas
    mpfr_init2(v_, precision);
    mpfr_set_d(v_, d, MPFR_RNDN);
  }
  explicit Real(mpfr_srcptr x) {
    mpfr_init2(v_, precision);
    mpfr_set(v_, x, MPFR_RNDN);
  }
  Real(const Real& o) {
    mpfr_init2(v_, mpfr_get_prec(o.v_));
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  Real(Real&& o) noexcept {
    mpfr_init2(v_, MPFR_PREC_MIN);
    mpfr_swap(v_, o.v_);
  }
  Real& operator=(const Real& o) {
    if (this != &o) {
      mpfr_set_prec(v_, mpfr_get_prec(o.v_));
      mpfr_set(v_, o.v_, MPFR_RNDN);
    }
    return *this;
  }
  Real& operator=(Real&& o) noexcept {
    mpfr_swap(v_, o.v_);
    return *this;
  }
  ~Real() { mpfr_clear(v_); }
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  double rounded() const { return mpfr_get_d(v_, MPFR_RNDN); }

 private:
  mpfr_t v_;
};

template <class Op>
inline Real apply(const Real& a, const Real& b, Op op) {
  Real r;
  op(r.get(), a.get(), b.get(), MPFR_RNDN);
  return r;
}
inline Real operator+(const Real& a, const Real& b) { return apply(a, b, mpfr_add); }
inline Real operator-(const Real& a, const Real& b) { return apply(a, b, mpfr_sub); }
inline Real operator*(const Real& a, const Real& b) { return apply(a, b, mpfr_mul); }
inline Real operator/(const Real& a, const Real& b) { return apply(a, b, mpfr_div); }
inline Real operator-(const Real& a) {
  Real r;
  mpfr_neg(r.get(), a.get(), MPFR_RNDN);
  return r;
}

struct Complex {
  Real re, im;
  Complex() = default;
  Complex(Real r, Real i) : re(std::move(r)), im(std::move(i)) {}
  Complex(ComplexValue v) : re(v.re), im(v.im) {}  // NOLINT: constants of the formulas
  ComplexValue rounded() const { return {re.rounded(), im.rounded()}; }
};
inline Complex operator+(const Complex& a, const Complex& b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(const Complex& a, const Complex& b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator-(const Complex& a) { return {-a.re, -a.im}; }
inline Complex operator*(const Complex& a, const Complex& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator/(const Complex& a, const Complex& b) {
  const Real q = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / q, (a.im * b.re - a.re * b.im) / q};
}
// The orbit tests' measure on the rounded doubles, as the double loops see z.
inline double sum_sqrs(const Complex& a) { return ::sum_sqrs(a.rounded()); }

struct Num {
  using C = Complex;
  static Complex k(ComplexValue v) { return Complex(v); }
};

struct Vars {
  Complex z, z1, z2, z3, z4, z5, z8, z12, zd;
  double d = 0;
  double sum_sqrs_z3() const { return sum_sqrs(z3); }
  double sum_sqrs_zd() const { return sum_sqrs(zd); }
};

struct EntryRecord {
  Complex z, c, c1, z2;
  double d = 0;
};

namespace steps_mp {
#include "formulas/steps-inl.h"
}  // namespace steps_mp

// A pixel's orbit as the double loops would see it.
struct Orbit0 {
  int n_color = 0;                // at exit
  std::vector<ComplexValue> hook; // z as the hook sees it, step by step
  ComplexValue z_end{0, 0};       // z at exit
  ComplexValue c_start{0, 0};     // c before the entry (the filters' bands)
  ComplexValue z_start{0, 0};
};

// Formula f's orbit from start value z and constant c (before the entry).
template <class F, class Step>
Orbit0 run_defs(const OrbitParams& op, Complex z, Complex c) {
  Orbit0 out;
  out.c_start = c.rounded();
  out.z_start = z.rounded();
  EntryRecord r;
  r.z = std::move(z);
  r.c = std::move(c);
  F::entry(r, op);
  const auto k = F::consts(r);
  Vars s;
  s.z = r.z;
  s.z2 = r.z2;
  s.d = r.d;
  constexpr bool kConv = F::kShape == Shape::Convergence;
  constexpr bool kBefore = std::is_same_v<F, formula_defs::F01>;
  const double bail = static_cast<double>(op.bailout);
  int n = 2;
  for (;;) {
    const int kk = n;
    n = kk + 1;
    if (!(kk < op.maxit)) break;
    if (kConv ? !(op.minsize < s.d && s.d < op.maxsize) : !(sum_sqrs(s.z) < bail)) break;
    if (kBefore) out.hook.push_back(s.z.rounded());
    Step::template step<Num>(s, k.k);
    if (!kBefore) out.hook.push_back(s.z.rounded());
  }
  out.n_color = n;
  out.z_end = s.z.rounded();
  return out;
}

// Formula 00: no orbit, the pattern from c.
inline Orbit0 test_pattern(const Complex& z, const Complex& c) {
  Orbit0 out;
  out.c_start = c.rounded();
  out.z_start = z.rounded();
  Real a = c.re * Real(64.0);
  if (mpfr_sgn(a.get()) < 0) a = -a;
  const Real q = c.im * Real(64.0);
  const Real v = mpfr_sgn(q.get()) >= 0 ? a + q : a - q;
  Real t;
  mpfr_trunc(t.get(), v.get());
  out.n_color = trunc_to_int(t.rounded());
  out.z_end = out.z_start;
  return out;
}

inline Orbit0 run_formula_mp(int formula, const OrbitParams& op, const Complex& z, const Complex& c) {
  switch (formula) {
#define KELVO_ORACLE_CASE(NN) \
  case 1##NN - 100:           \
    return run_defs<formula_defs::F##NN, steps_mp::steps::Step##NN>(op, z, c);
    KELVO_ORACLE_CASE(01) KELVO_ORACLE_CASE(02) KELVO_ORACLE_CASE(03) KELVO_ORACLE_CASE(04)
    KELVO_ORACLE_CASE(05) KELVO_ORACLE_CASE(06) KELVO_ORACLE_CASE(07) KELVO_ORACLE_CASE(08)
    KELVO_ORACLE_CASE(09) KELVO_ORACLE_CASE(10) KELVO_ORACLE_CASE(11) KELVO_ORACLE_CASE(12)
    KELVO_ORACLE_CASE(13) KELVO_ORACLE_CASE(14) KELVO_ORACLE_CASE(15) KELVO_ORACLE_CASE(16)
    KELVO_ORACLE_CASE(17) KELVO_ORACLE_CASE(18) KELVO_ORACLE_CASE(19) KELVO_ORACLE_CASE(20)
    KELVO_ORACLE_CASE(21) KELVO_ORACLE_CASE(22) KELVO_ORACLE_CASE(23) KELVO_ORACLE_CASE(24)
    KELVO_ORACLE_CASE(25) KELVO_ORACLE_CASE(26) KELVO_ORACLE_CASE(27) KELVO_ORACLE_CASE(28)
    KELVO_ORACLE_CASE(29) KELVO_ORACLE_CASE(30) KELVO_ORACLE_CASE(31) KELVO_ORACLE_CASE(32)
    KELVO_ORACLE_CASE(33) KELVO_ORACLE_CASE(34) KELVO_ORACLE_CASE(35)
#undef KELVO_ORACLE_CASE
    default: break;
  }
  return test_pattern(z, c);
}

// The colour a filter gives the recorded orbit, as compute_pixel gives it.
inline int colour(const Orbit0& orb, int formula, OrbitParams op, int filter) {
  op.filter = filter;
  if (filter == 0) return fold_colour(orb.n_color, 0);
  Orbit o;
  o.c = orb.c_start;
  o.z = orb.z_start;
  reset_filter_state(o, op);
  if (formula == 0) {
    o.xtot = o.ytot = 0.015625;
    o.n_color = orb.n_color;
    Do_Filter(o, op);
  } else {
    for (size_t i = 0; i < orb.hook.size(); ++i) {
      o.z = orb.hook[i];
      o.n_color = static_cast<int>(i) + 3;
      Do_Filter(o, op);
    }
    o.z = orb.z_end;
    o.n_color = orb.n_color;
  }
  Filter_Complete(o, op);
  return fold_colour(o.n_color, o.n_color_z);
}

}  // namespace formula_oracle
