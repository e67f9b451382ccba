// The brute-force oracle for the deep formulas other than z^p + c: the maps
// of 02 to 09, 14 to 18, 21 to 23, 27 and 35 written out here by hand on MPFR numbers
// (entries with their quarter turns and start values, the escape or the
// convergence loop with its counting, the hook on z rounded to double). It
// shares no step with the renderer: only the MPFR number type.
#pragma once

#include <functional>
#include <vector>

#include "engine/deep/deep_job.h"
#include "engine/deep/mp_complex.h"
#include "engine/job.h"
#include "formulas/formulas.h"
#include "tests/unit/deep_compare.h"

namespace deep_oracle {

using deep::MpC;
using deep::MpReal;

inline bool oracle_knows(int formula) {
  return (formula >= 2 && formula <= 9) || (formula >= 14 && formula <= 18) || formula == 21 || formula == 22 ||
         formula == 23 || formula == 27 || formula == 35;
}

// The Nova and Newton maps, which run until their steps grow small.
inline bool converges(int formula) {
  return (formula >= 2 && formula <= 9 && formula != 3 && formula != 4) || formula >= 18;
}

inline MpC turn(const MpC& v) { return MpC(-v.im, v.re); }
inline MpC real_c(const MpReal& v) { return MpC(v, MpReal(0.0)); }

// The colour of the orbit of point w (z in Julia mode, else c) at the
// working precision; c is the Julia constant in Julia mode. `record`
// collects z rounded after every step.
inline Pixel formula_orbit(int formula, const OrbitParams& op, const MpC& w, const MpC& julia,
                           std::vector<ComplexValue>* record = nullptr, MpC* last = nullptr) {
  const bool jul = op.jul != 0;
  MpC z = w, c = jul ? julia : w, z2;
  Orbit o;
  o.z = z.to_complex();
  o.c = c.to_complex();
  o.n_color = 2;
  const bool filtered = op.filter != 0;
  if (filtered) reset_filter_state(o, op);
  const bool turns = formula == 3 || (formula >= 15 && formula <= 17);
  if (turns) {
    if (!(jul && op.jul_save != 0)) c = turn(c);
    if (jul || formula != 17) z = turn(z);
  }
  if (formula == 3 || formula == 15 || formula == 16) z2 = MpC(ComplexValue{0, 0});
  if (formula == 17) z2 = z;
  if (formula == 14) z2 = MpC(ComplexValue{1, 0});
  if ((formula == 2 || formula == 8 || formula == 9) && !jul) z = MpC(ComplexValue{1, 0});
  if ((formula == 6 || formula == 7) && !jul) z = MpC(ComplexValue{0, 0});
  if (formula == 18) z = -z / MpC(ComplexValue{3, 0});
  if (formula == 21) z = MpC(ComplexValue{-1, 0}) / (MpC(ComplexValue{3, 0}) * z);
  if (formula == 22 && !jul) z = MpC(ComplexValue{-0.5, 0});
  if (formula == 23) z = MpC(ComplexValue{-0.5, 0}) / z;
  if (formula == 27) z = -(MpC(ComplexValue{5, 0}) * z) / MpC(ComplexValue{7, 0});
  if (formula == 35) z = (MpC(ComplexValue{-11, 0}) * z) / MpC(ComplexValue{13, 0});
  const bool converging = converges(formula);
  o.c = c.to_complex();
  double d = 1.0;
  int n = 2;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < op.maxit)) break;
    if (converging) {
      if (!(op.minsize < d && d < op.maxsize)) break;
    } else if (!(sum_sqrs(z.to_complex()) < op.bailout)) {
      break;
    }
    const MpC one(ComplexValue{1, 0}), three(ComplexValue{3, 0});
    MpC nz;
    switch (formula) {
      case 2: nz = z - (z * z * z - one) / (three * z * z) + c; break;
      case 3: {
        const MpC t = z * z - MpC(ComplexValue{0.5, 0}) * z + c;
        nz = t * t - MpC(ComplexValue{0.5, 0}) * z2 + c;
        z2 = t;
        break;
      }
      case 4: nz = z * z / (one + z) + c; break;
      case 5: nz = ((z * z * z - z - one) / (three * z * z - one) - z) * c; break;
      case 6: case 7: {
        nz = z - (z * z * z + (c - one) * z - c) / (three * z * z + c - one);
        if (formula == 7) nz = nz + c;
        break;
      }
      case 8: case 9: {
        const MpC z3 = z * z * z;
        nz = z - (z3 * z - z) / (MpC(ComplexValue{4, 0}) * z3 - (formula == 9 ? z : one)) + c;
        break;
      }
      case 14: {
        const MpC z1 = z * z + c;
        nz = z * z + c * z2;
        z2 = z1;
        break;
      }
      case 15: case 16: case 17: {
        const MpC p = formula == 15 ? z * z : z * z * z;
        const MpReal k0 = formula == 17 ? c.re * MpReal(0.5) : c.re;
        nz = p + real_c(k0) + real_c(c.im) * z2;
        z2 = z;
        break;
      }
      case 18: {
        const MpC num = z * z * z + z * z * c - z + c;
        const MpC den = three * z * z + MpC(ComplexValue{2, 0}) * z * c - one;
        nz = z - num / den;
        break;
      }
      case 21: {
        const MpC z2 = z * z;
        nz = z - (z2 * z * c + z2 + z + c) / (three * z2 * c + MpC(ComplexValue{2, 0}) * z + one);
        break;
      }
      case 22: {
        const MpC z2 = z * z, z3 = z2 * z;
        nz = z - (z3 * z * c + z3 * c + z + c) / (MpC(ComplexValue{4, 0}) * z3 * c + three * z2 * c + one);
        break;
      }
      case 23: {
        const MpC z2 = z * z, z3 = z2 * z;
        nz = z - (z3 * z * c + z3 + z + c) / (MpC(ComplexValue{4, 0}) * z3 * c + three * z2 + one);
        break;
      }
      case 27: {
        MpC z5 = z * z * z * z * z;
        const MpC z6 = z5 * z;
        nz = z - (z6 * z + z6 * c + c) / (MpC(ComplexValue{7, 0}) * z6 + MpC(ComplexValue{6, 0}) * z5 * c);
        break;
      }
      case 35: {
        MpC z11 = one;
        for (int i = 0; i < 11; ++i) z11 = z11 * z;
        const MpC z12 = z11 * z;
        nz = z - (z12 * z + z12 * c - z) / (MpC(ComplexValue{13, 0}) * z12 + MpC(ComplexValue{12, 0}) * z11 * c - one);
        break;
      }
      default: break;
    }
    if (converging) d = sum_sqrs((nz - z).to_complex());
    z = nz;
    if (record) record->push_back(z.to_complex());
    if (filtered) {
      o.z = z.to_complex();
      o.n_color = n;
      Do_Filter(o, op);
    }
  }
  if (last) *last = z;
  o.z = z.to_complex();
  o.n_color = n;
  Pixel out;
  out.n_color = n;
  if (filtered) Filter_Complete(o, op);
  out.colour = fold_colour(o.n_color, o.n_color_z);
  return out;
}

// The point of pixel (col, row) of a job, inverted when asked for.
inline MpC job_point(const deep::DeepJob& job, int col, int row) {
  auto at = [](mpfr_srcptr centre, double k, deep::FloatExp s) {
    MpReal t(s.m);
    mpfr_mul_2si(t.get(), t.get(), static_cast<long>(s.e), MPFR_RNDN);
    MpReal r(centre);
    return r + t * MpReal(k);
  };
  MpC w(at(job.centre_x.get(), col - (job.maxcol - 1) / 2.0, job.spacing_x),
        at(job.centre_y.get(), row - (job.maxrow - 1) / 2.0, job.spacing_y));
  if (job.bInvert != 0) w = MpC(ComplexValue{1, 0}) / w;
  return w;
}

inline deep_test::Picture formula_picture(const deep::DeepJob& job, long prec) {
  deep_test::Picture p{job.maxcol, job.maxrow, std::vector<int>(static_cast<size_t>(job.maxcol) * job.maxrow)};
  deep_test::for_rows(job.maxrow, [&](int r) {
    deep::MpPrecision scope(prec);
    const MpC julia = job.julia_exact ? MpC(MpReal(job.julia_x.get()), MpReal(job.julia_y.get())) : MpC(job.julia);
    for (int c = 0; c < job.maxcol; ++c)
      p.v[static_cast<size_t>(r) * job.maxcol + c] = formula_orbit(job.formula, job.op, job_point(job, c, r), julia).colour;
  });
  return p;
}

// Did not escape within maxit, or (the Newton formulas and the Nova maps of
// their shape, which converge nearly everywhere) not within 25 passes.
inline int threshold(int formula, const OrbitParams& op) {
  return formula >= 18 || (formula >= 6 && formula <= 9) ? 25 : op.maxit;
}
inline bool stays(int formula, const OrbitParams& op, const MpC& w) {
  return formula_orbit(formula, op, w, MpC(ComplexValue{0, 0})).n_color > threshold(formula, op);
}

// A point of the boundary of the formula's set in the plane at maxit:
// neighbours of a coarse grid in doubles that differ, bisected in MPFR
// until they lie 2^-bits apart.
inline bool boundary_point(int formula, const OrbitParams& op, long bits, deep::Mpfr& x, deep::Mpfr& y) {
  constexpr int kGrid = 48;
  auto inside_double = [&](double re, double im) {
    Orbit o;
    o.z = o.c = ComplexValue{re, im};
    o.n_color = 2;
    OrbitParams q = op;
    q.filter = 0;
    run_formula(formula, o, q);
    return o.n_color > threshold(formula, op);
  };
  auto at = [](int i) { return -2.0 + 4.0 * (i + 0.37) / kGrid; };
  for (int j = kGrid / 2; j < kGrid; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      if (inside_double(at(i), at(j)) == inside_double(at(i + 1), at(j))) continue;
      deep::MpPrecision scope(bits + 64);
      MpC a(ComplexValue{at(i), at(j)}), b(ComplexValue{at(i + 1), at(j)});
      const bool a_in = stays(formula, op, a);
      if (a_in == stays(formula, op, b)) continue;
      for (long k = 0; k < bits; ++k) {
        const MpC m = (a + b) * MpC(ComplexValue{0.5, 0});
        if (stays(formula, op, m) == a_in)
          a = m;
        else
          b = m;
      }
      x = deep::Mpfr(bits + 64);
      y = deep::Mpfr(bits + 64);
      mpfr_set(x.get(), a.re.get(), MPFR_RNDN);
      mpfr_set(y.get(), a.im.get(), MPFR_RNDN);
      return true;
    }
  return false;
}

// Where a Julia frame's picture changes for a formula that escapes: the
// edge of the points that stay within op.maxit. Neighbours of a coarse grid
// that differ, bisected in MPFR until they lie 2^-bits apart. `op.jul` must
// be set.
inline bool julia_edge(int formula, const OrbitParams& op, const MpC& julia, long bits, deep::Mpfr& x,
                       deep::Mpfr& y) {
  auto stays_at = [&](const MpC& w) { return formula_orbit(formula, op, w, julia).n_color > op.maxit; };
  constexpr int kGrid = 24;
  auto at = [](int i) { return -2.0 + 4.0 * (i + 0.37) / kGrid; };
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i + 1 < kGrid; ++i) {
      {
        deep::MpPrecision coarse(64);
        if (stays_at(MpC(ComplexValue{at(i), at(j)})) == stays_at(MpC(ComplexValue{at(i + 1), at(j)}))) continue;
      }
      deep::MpPrecision scope(bits + 64);
      MpC a(ComplexValue{at(i), at(j)}), b(ComplexValue{at(i + 1), at(j)});
      const bool a_stays = stays_at(a);
      if (a_stays == stays_at(b)) continue;
      for (long k = 0; k < bits; ++k) {
        // A point 2^-k from the edge needs k bits and a margin, not all.
        deep::MpPrecision halving(k + 64);
        const MpC m = (a + b) * MpC(ComplexValue{0.5, 0});
        if (stays_at(m) == a_stays)
          a = m;
        else
          b = m;
      }
      x = deep::Mpfr(bits + 64);
      y = deep::Mpfr(bits + 64);
      mpfr_set(x.get(), a.re.get(), MPFR_RNDN);
      mpfr_set(y.get(), a.im.get(), MPFR_RNDN);
      return true;
    }
  return false;
}

// A repelling point of period `period` of a converging formula's Julia map
// (a point of the edge between basins, the picture around it the same at
// every scale), in the frame's coordinates to about 2^-bits: secant steps
// on F^period(entry(w)) - entry(w) from the points of a coarse grid, kept
// when it is no fixed point (no root) and a neighbour leaves it.
inline bool julia_cycle_point(int formula, OrbitParams op, const MpC& julia, long bits, int period, deep::Mpfr& x,
                              deep::Mpfr& y) {
  op.jul = 1;
  op.filter = 0;
  auto iterate = [&](const MpC& w, int steps, int* made = nullptr) {
    OrbitParams q = op;
    q.maxit = steps + 2;
    std::vector<ComplexValue> rec;
    MpC z;
    formula_orbit(formula, q, w, julia, &rec, &z);
    if (made) *made = static_cast<int>(rec.size());
    return z;
  };
  auto gap = [&](const MpC& w, int* made) { return iterate(w, period, made) - iterate(w, 0); };
  auto size = [](const MpC& v) { return sum_sqrs(v.to_complex()); };
  auto below = [](const MpReal& v, long e) { return mpfr_zero_p(v.get()) || mpfr_get_exp(v.get()) < -e; };
  // Secant steps from w0, w1 until the gap is below 2^-e.
  auto solve = [&](MpC w0, MpC w1, long e, MpC& out) {
    int made = 0;
    MpC g0 = gap(w0, &made);
    for (int i = 0; i < 80; ++i) {
      MpC g1 = gap(w1, &made);
      if (made != period || !(size(w1) < 100)) return false;
      if (below(g1.re, e) && below(g1.im, e)) {
        out = w1;
        return true;
      }
      const MpC d = g1 - g0;
      if (mpfr_zero_p(d.re.get()) && mpfr_zero_p(d.im.get())) return false;
      const MpC w2 = w1 - g1 * (w1 - w0) / d;
      w0 = w1;
      g0 = g1;
      w1 = w2;
    }
    return false;
  };
  constexpr int kGrid = 16;
  auto at = [](int i) { return -1.5 + 3.0 * (i + 0.37) / kGrid; };
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      MpC w;
      {
        deep::MpPrecision coarse(64);
        const MpC s(ComplexValue{at(i), at(j)});
        if (!solve(s, s + MpC(ComplexValue{1e-3, 0}), 50, w)) continue;
        if (size(iterate(w, 1) - iterate(w, 0)) < 1e-12) continue;  // a root
        const MpC h = w + MpC(ComplexValue{1e-12, 0});
        if (size(iterate(h, period) - iterate(w, period)) < size(iterate(h, 0) - iterate(w, 0))) continue;
      }
      deep::MpPrecision scope(bits + 64);
      MpC fine;
      MpC start(w.re, w.im);
      if (!solve(start, start + MpC(ComplexValue{1e-18, 0}), bits + 8, fine)) continue;
      x = deep::Mpfr(bits + 64);
      y = deep::Mpfr(bits + 64);
      mpfr_set(x.get(), fine.re.get(), MPFR_RNDN);
      mpfr_set(y.get(), fine.im.get(), MPFR_RNDN);
      return true;
    }
  return false;
}

}  // namespace deep_oracle
