// The brute-force oracle of the deep renderer: every pixel of a DeepJob
// iterated in MPFR at a given precision, with the counting, escape test and
// hook of the double formulas on z rounded to double. It shares nothing
// with the perturbation code but the job's description.
#pragma once

#include <mpfr.h>

#include <vector>

#include "engine/deep/deep_job.h"
#include "engine/job.h"

namespace deep_oracle {

struct Pixel {
  int colour = 0;
  int n_color = 0;
  std::vector<ComplexValue> hook_z;  // what the hook saw (when recorded)
};

class Oracle {
 public:
  Oracle(const deep::DeepJob& job, long prec)
      : job_(job), prec_(prec) {
    for (mpfr_ptr v : {x_, y_, cx_, cy_, t0_, t1_, t2_, t3_, q_}) mpfr_init2(v, prec);
  }
  ~Oracle() {
    for (mpfr_ptr v : {x_, y_, cx_, cy_, t0_, t1_, t2_, t3_, q_}) mpfr_clear(v);
  }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // The pixel's colour; `record` keeps the z of every hook call (the hook
  // is Do_Filter when the job has a filter, else only the recording).
  Pixel pixel(int col, int row, bool record = false) {
    const int p = deep::deep_power(job_.formula);
    const OrbitParams& op = job_.op;
    // The point: centre + offset, inverted when asked for.
    set_offset(x_, job_.centre_x.get(), col - (job_.maxcol - 1) / 2.0, job_.spacing_x);
    set_offset(y_, job_.centre_y.get(), row - (job_.maxrow - 1) / 2.0, job_.spacing_y);
    if (job_.bInvert != 0) {
      mpfr_sqr(q_, x_, MPFR_RNDN);
      mpfr_sqr(t0_, y_, MPFR_RNDN);
      mpfr_add(q_, q_, t0_, MPFR_RNDN);
      mpfr_div(x_, x_, q_, MPFR_RNDN);
      mpfr_div(y_, y_, q_, MPFR_RNDN);
      mpfr_neg(y_, y_, MPFR_RNDN);
    }
    if (op.jul == 0) {
      mpfr_set(cx_, x_, MPFR_RNDN);
      mpfr_set(cy_, y_, MPFR_RNDN);
    } else {
      if (job_.julia_exact) {
        mpfr_set(cx_, job_.julia_x.get(), MPFR_RNDN);
        mpfr_set(cy_, job_.julia_y.get(), MPFR_RNDN);
      } else {
        mpfr_set_d(cx_, job_.julia.re, MPFR_RNDN);
        mpfr_set_d(cy_, job_.julia.im, MPFR_RNDN);
      }
    }
    Orbit o;
    o.c = ComplexValue{mpfr_get_d(cx_, MPFR_RNDN), mpfr_get_d(cy_, MPFR_RNDN)};
    o.z = rounded();
    o.n_color = 2;
    const bool filtered = op.filter != 0;
    if (filtered) reset_filter_state(o, op);
    Pixel out;
    const double bail = static_cast<double>(op.bailout);
    int n = 2;
    ComplexValue z = o.z;
    auto hook = [&](ComplexValue v) {
      if (record) out.hook_z.push_back(v);
      if (filtered) {
        o.z = v;
        o.n_color = n;
        Do_Filter(o, op);
      }
    };
    for (;;) {
      const int k = n;
      n = k + 1;
      if (!(k < op.maxit)) break;
      if (!(sum_sqrs(z) < bail)) break;
      if (p == 2) hook(z);
      step(p);
      z = rounded();
      if (p != 2) hook(z);
    }
    o.z = z;
    o.n_color = n;
    out.n_color = n;
    if (filtered) Filter_Complete(o, op);
    out.colour = fold_colour(o.n_color, o.n_color_z);
    return out;
  }

 private:
  void set_offset(mpfr_ptr out, mpfr_srcptr centre, double k, deep::FloatExp spacing) {
    mpfr_set_d(t0_, spacing.m, MPFR_RNDN);
    mpfr_mul_2si(t0_, t0_, static_cast<long>(spacing.e), MPFR_RNDN);
    mpfr_mul_d(t0_, t0_, k, MPFR_RNDN);
    mpfr_add(out, centre, t0_, MPFR_RNDN);
  }
  ComplexValue rounded() const { return {mpfr_get_d(x_, MPFR_RNDN), mpfr_get_d(y_, MPFR_RNDN)}; }
  // (x, y) <- (x, y)^p + c.
  void step(int p) {
    mpfr_set(t0_, x_, MPFR_RNDN);
    mpfr_set(t1_, y_, MPFR_RNDN);
    for (int k = 1; k < p; ++k) {
      mpfr_mul(t2_, t0_, x_, MPFR_RNDN);
      mpfr_mul(t3_, t1_, y_, MPFR_RNDN);
      mpfr_sub(t2_, t2_, t3_, MPFR_RNDN);
      mpfr_mul(t3_, t0_, y_, MPFR_RNDN);
      mpfr_mul(t1_, t1_, x_, MPFR_RNDN);
      mpfr_add(t1_, t1_, t3_, MPFR_RNDN);
      mpfr_swap(t0_, t2_);
    }
    mpfr_add(x_, t0_, cx_, MPFR_RNDN);
    mpfr_add(y_, t1_, cy_, MPFR_RNDN);
  }

  const deep::DeepJob& job_;
  long prec_;
  mpfr_t x_, y_, cx_, cy_, t0_, t1_, t2_, t3_, q_;
};

}  // namespace deep_oracle
