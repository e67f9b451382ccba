/*
 * Iterates one pixel of z^p + c in MPFR and carries an error bound beside it, so the count comes
 * back with a verdict on whether rounding could have changed it. The orbit runs at full precision,
 * while the escape test and the bound work on z rounded to double at each step. A doubtful attempt
 * is restarted from the pixel's position with twice the bits, because nothing is carried over
 * between attempts.
 */
#include "engine/deep/verified.h"

#include <mpfr.h>

#include "engine/deep/error_bound.h"
#include "engine/deep/formula_types.h"
#include "engine/deep/mpfr_value.h"

namespace deep {

namespace {

constexpr int kAbortSteps = 64;

// Owns its MPFR numbers; a copy would share their limbs and clear them twice. The t values and q
// are scratch that the helpers overwrite.
struct Vars {
  explicit Vars(long prec) {
    for (mpfr_ptr v : {x, y, cx, cy, t0, t1, t2, t3, q}) mpfr_init2(v, prec);
  }
  ~Vars() {
    for (mpfr_ptr v : {x, y, cx, cy, t0, t1, t2, t3, q}) mpfr_clear(v);
  }
  Vars(const Vars&) = delete;
  Vars& operator=(const Vars&) = delete;
  mpfr_t x, y, cx, cy, t0, t1, t2, t3, q;
};

// Overwrites t0, so no caller may keep a value there. With maxcol 640, column 0 gets k = -319.5.
void put_offset(Vars& v, mpfr_ptr out, mpfr_srcptr centre, double k, FloatExp spacing) {
  set_floatexp(v.t0, spacing);
  mpfr_mul_d(v.t0, v.t0, k, MPFR_RNDN);
  mpfr_add(out, centre, v.t0, MPFR_RNDN);
}

// (x, y) <- (x, y)^p + c.
void power_step(Vars& v, int p) {
  mpfr_set(v.t0, v.x, MPFR_RNDN);
  mpfr_set(v.t1, v.y, MPFR_RNDN);
  for (int k = 1; k < p; ++k) {
    // t0 and t1 hold the running power. The new real part waits in t2 until the swap, since the
    // imaginary part still needs the old t0.
    mpfr_mul(v.t2, v.t0, v.x, MPFR_RNDN);
    mpfr_mul(v.t3, v.t1, v.y, MPFR_RNDN);
    mpfr_sub(v.t2, v.t2, v.t3, MPFR_RNDN);
    mpfr_mul(v.t3, v.t0, v.y, MPFR_RNDN);
    mpfr_mul(v.t1, v.t1, v.x, MPFR_RNDN);
    mpfr_add(v.t1, v.t1, v.t3, MPFR_RNDN);
    mpfr_swap(v.t0, v.t2);
  }
  mpfr_add(v.x, v.t0, v.cx, MPFR_RNDN);
  mpfr_add(v.y, v.t1, v.cy, MPFR_RNDN);
}

FloatExp abs1(mpfr_srcptr a, mpfr_srcptr b) {
  FloatExp ra = to_floatexp(a), rb = to_floatexp(b);
  if (ra.m < 0) ra = -ra;
  if (rb.m < 0) rb = -rb;
  return ra + rb;
}

}  // namespace

VerifiedCount mpfr_verified_count(const DeepJob& job, long prec, int col, int row, double scale,
                                  const std::atomic<bool>* abort) {
  const int p = deep_power(job.formula) == 0 ? 2 : deep_power(job.formula);
  const OrbitParams& op = job.op;
  Vars v(prec);
  put_offset(v, v.x, job.centre_x.get(), col - (job.maxcol - 1) / 2.0, job.spacing_x);
  put_offset(v, v.y, job.centre_y.get(), row - (job.maxrow - 1) / 2.0, job.spacing_y);
  // Inversion takes 1 / (x + iy) = (x - iy) / (x^2 + y^2), hence the negated y.
  if (job.bInvert != 0) {
    mpfr_sqr(v.q, v.x, MPFR_RNDN);
    mpfr_sqr(v.t0, v.y, MPFR_RNDN);
    mpfr_add(v.q, v.q, v.t0, MPFR_RNDN);
    mpfr_div(v.x, v.x, v.q, MPFR_RNDN);
    mpfr_div(v.y, v.y, v.q, MPFR_RNDN);
    mpfr_neg(v.y, v.y, MPFR_RNDN);
  }
  if (op.jul == 0) {
    mpfr_set(v.cx, v.x, MPFR_RNDN);
    mpfr_set(v.cy, v.y, MPFR_RNDN);
  } else if (job.julia_exact) {
    mpfr_set(v.cx, job.julia_x.get(), MPFR_RNDN);
    mpfr_set(v.cy, job.julia_y.get(), MPFR_RNDN);
  } else {
    mpfr_set_d(v.cx, job.julia.re, MPFR_RNDN);
    mpfr_set_d(v.cy, job.julia.im, MPFR_RNDN);
  }
  // One unit of the precision, and the roundings of the point (offset,
  // inversion) that stay in c at every step of the parameter plane.
  const FloatExp w = FloatExp(scale, -prec);
  const FloatExp start = w * FloatExp::from_double(kDcTerms) * abs1(v.x, v.y);
  // On the parameter plane c is the computed point and inherits its whole error; a Julia constant
  // has only its own rounding.
  const FloatExp c_err = op.jul == 0 ? start : w * abs1(v.cx, v.cy);
  FloatExp err = start;
  const double k_step = 4.0 * p;
  const double bail = static_cast<double>(op.bailout);
  VerifiedCount out;
  out.bits = prec;
  ComplexValue z{mpfr_get_d(v.x, MPFR_RNDN), mpfr_get_d(v.y, MPFR_RNDN)};
  bool doubt = false;
  // With maxit 100, an orbit that stays inside takes 98 steps and returns 101; one outside at the
  // first test returns 3.
  int n = 2, since = 0;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < op.maxit)) break;
    const double s = sum_sqrs(z);
    const double zabs = std::sqrt(s);
    const double ez = err.to_double() + 2 * kUnit * norm1(z);
    // Doubt at one step marks the whole count uncertain, even if later tests are clear.
    doubt |= escape_in_doubt(s, zabs, ez, bail, 1);
    // Written negated so that a NaN also ends the loop.
    if (!(s < bail)) break;
    // |z|_1^p with a margin for z's rounding to double.
    double zp = 1;
    for (int j = 0; j < p; ++j) zp *= norm1(z) * (1 + 0x1p-50);
    // Must come before power_step: it needs the size and error of the z being raised.
    err = FloatExp::from_double(growth(p, zabs, ez)) * err + w * FloatExp::from_double(k_step * zp) + c_err;
    power_step(v, p);
    z = ComplexValue{mpfr_get_d(v.x, MPFR_RNDN), mpfr_get_d(v.y, MPFR_RNDN)};
    if (++since == kAbortSteps) {
      since = 0;
      if (abort && abort->load(std::memory_order_relaxed)) {
        out.aborted = true;
        return out;
      }
    }
  }
  out.n_color = n;
  out.z = z;
  out.certain = !doubt;
  return out;
}

VerifiedCount verify_in_mpfr(const DeepJob& job, long prec, int doublings, int col, int row, double scale,
                             const std::atomic<bool>* abort) {
  VerifiedCount r;
  // With prec 128 and doublings 2, the attempts use 128, 256 and 512 bits.
  for (int i = 0; i <= doublings; ++i) {
    r = mpfr_verified_count(job, prec << i, col, row, scale, abort);
    if (r.aborted || r.certain) break;
  }
  return r;
}

}  // namespace deep
