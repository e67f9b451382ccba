#include "engine/worker_pool.h"
#include "engine/deep/deep_render.h"
#include "engine/deep/reference_cache.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/deep/deep_lanes.h"
#include "engine/deep/recount_lanes.h"
#include "engine/deep/error_bound.h"
#include "engine/deep/verified.h"
#include "engine/deep/dd_mul.h"
#include "orbit/two_double.h"
#include "engine/deep/formula_types.h"
#include "engine/deep/mpfr_route.h"
#include "engine/deep/power.h"
#include "engine/deep/thread_scratch.h"
#include "filters/filter_traits.h"
#include "fractal/render_job.h"
#include "filters/filters.h"
#include "formulas/formulas.h"

namespace deep {

namespace {

// Offsets below 2^-850 in the double walk move to extended exponents (their
// powers would leave the double range); above 2^-800 the extended walk
// hands back to doubles.
constexpr double kDownToExtended = 0x1p-850;
constexpr int64_t kUpToDouble = -800;
constexpr int kAbortEvery = 4096;

// Where a pixel's orbit stands between passes.
struct Walk {
  const ReferenceOrbit* ref;
  int idx;
  int n;
  ComplexValue z;  // Z + dz rounded to double
};

// A pixel's walk between passes: its offset and constant in doubles, and
// with extended exponents (ext: the kind it runs on now).
struct PixelRun {
  Walk w;
  ComplexValue dz, dc;
  FloatExpComplex dzx, dcx;
  bool ext = false;
  ComplexValue point;
  // Verified plans: the bound on the offset's error (in the kind the walk
  // runs on) and whether some escape test could have gone the other way.
  double err = 0;
  double rel = 0;  // extended offsets: the bound against |dz|_1
  bool doubt = false;
};

enum class WalkEnd { Done, Switch, Aborted, Lanes };

// Looked at once every kAbortEvery passes of a walk.
inline bool aborted(const std::atomic<bool>* abort, int& passes) {
  if (++passes < kAbortEvery) return false;
  passes = 0;
  return abort && abort->load(std::memory_order_relaxed);
}

// Z + dz rounded once, from an entry of the packed table: [hi, lo, a1 .. a(p-1)].
inline ComplexValue round_sum(const ComplexValue* e, ComplexValue dz) {
  return ComplexValue{e[0].re + (e[1].re + dz.re), e[0].im + (e[1].im + dz.im)};
}

// dz' = dz*(a1 + dz*(a2 + ... + dz)) + dc with an entry's coefficients a.
template <int P, class V>
inline V perturbed_step(const V* a, const V& dz, const V& dc) {
  V acc = a[P - 2] + dz;
  for (int j = P - 3; j >= 0; --j) acc = a[j] + acc * dz;
  return acc * dz + dc;
}

// The walk on offsets in doubles.
struct DoubleOffsets {
  using Offset = ComplexValue;
  // Runs of plain passes are kept (and may go to the vector lanes).
  static constexpr bool kPlainRuns = true;
  static Offset& offset(PixelRun& r) { return r.dz; }
  static const Offset& constant(const PixelRun& r) { return r.dc; }
  // The coefficients of entry idx: in the packed table, after hi and lo.
  static const Offset* coefficients(const ReferenceOrbit& ref) { return ref.packed.data(); }
  template <int P>
  static const Offset* at(const Offset* c, int idx) {
    return c + static_cast<size_t>(idx) * (P + 1) + 2;
  }
  // Rebase: nearer the reference's start (0) than the reference, or at its
  // last value. z is unchanged by it. dn: |dz|^2.
  static bool rebase_due(ComplexValue z, Offset dz, const ReferenceOrbit&, int, bool at_last, double& dn,
                         Offset& to) {
    dn = sum_sqrs(dz);
    to = z;
    return sum_sqrs(z) < dn || at_last;
  }
  static double size(Offset dz) { return sum_sqrs(dz); }
  // What the skip table's radii are compared with.
  static double skip_size(Offset, double dn) { return dn; }
  // Verified walks: the square of a radius that holds the exact offset
  // too (|dz| + e), so that a map chosen by it covers the exact orbit.
  // (|dz| + e)^2 <= |dz|^2 + e (2 |dz|_1 + e), with a margin for roundings.
  static double verified_skip_size(Offset dz, double dn, double e) {
    return (dn + e * (2 * norm1(dz) + e)) * (1 + 0x1p-48);
  }
  static Offset skip(const BlaTable& t, const BlaStep& s, Offset dz, Offset dc) { return apply_bla(t, s, dz, dc); }
  static ComplexValue rounded(Offset dz) { return dz; }
  // Whether the offset left the double range downwards (may_switch: the
  // plan has extended offsets).
  static bool leaves(Offset dz, bool may_switch) {
    return may_switch && std::fabs(dz.re) < kDownToExtended && std::fabs(dz.im) < kDownToExtended &&
           !(dz.re == 0 && dz.im == 0);
  }
  // The walk goes on with extended exponents.
  static void hand_over(PixelRun& r) {
    r.dzx = FloatExpComplex::from(r.dz);
    r.rel = r.err / norm1(r.dz);
    r.ext = true;
  }

  // ---- The error bound (error_bound.h) ----
  using Err = double;
  static Err& error(PixelRun& r) { return r.err; }
  static double absolute(Err e, Offset) { return e; }
  static double norm1_of(Offset v) { return norm1(v); }
  // The bound after one step from dz with coefficients a; g: the growth.
  template <int P>
  static Err step_error(const Offset* a, Offset dz, Offset, Offset dc, double g, Err e, double k) {
    const double d = norm1(dz);
    double h = norm1(a[P - 2]) + d;
    for (int j = P - 3; j >= 0; --j) h = norm1(a[j]) + h * d;
    return g * e + k * (h * d + kDcTerms * norm1(dc));
  }
  // The bound after a skip map of length l; false in `fine` when the
  // escape tests it jumps over could be moved by the error.
  // size: what the map was chosen for (verified_skip_size).
  [[gnu::always_inline]] static Err skip_error(const BlaTable& t, const BlaStep& s, int l, double, Offset dz,
                                               Offset dc, Offset out, Err e, double scale, double size, bool& fine) {
    // The map is applied to the computed offset; its coefficients' errors
    // and neglected terms count at the exact one, within e of it
    // (|.|_1 <= sqrt 2 |.|): the terms it drops at d, at least its size.
    const double d = norm1(dz) + 1.5 * e, c = norm1(dc);
    const int levels = __builtin_ctz(static_cast<unsigned>(l));
    const BlaModuli& m = t.moduli_of(s, levels);
    const double u = d * m.inv_r;
    double grow = m.a;
    double kept = norm1(s.a) * d + norm1(s.b) * c;
    double off = m.ea * d + u * (m.t1 + u * (m.t2 + u * m.t3)) + (m.eb + m.tb) * c;
    if (t.quadratic) {
      const double cm = m.c;
      grow += 2 * cm * d + m.d * c + cm * e;
      kept += norm1(s.c) * d * d + norm1(s.d) * d * c + norm1(s.e) * c * c;
      off += (m.ec * d + m.ed * c) * d + m.ee * c * c;
    }
    // The map's bounds hold for offsets inside the radius they were made
    // for: the exact one must be.
    fine = size < m.r2;
    return grow * e + (off + kSkipApplyRounding * kept) * scale;
  }
  // A rebase to z (rounded once more than the offset).
  static Err rebase_error(Err e, ComplexValue z, Offset, Offset, const ReferenceOrbit&, int, double scale) {
    return e + scale * 2 * kUnit * norm1(z);
  }
};

// The walk on offsets with extended exponents.
struct ExtendedOffsets {
  using Offset = FloatExpComplex;
  static constexpr bool kPlainRuns = false;
  static Offset& offset(PixelRun& r) { return r.dzx; }
  static const Offset& constant(const PixelRun& r) { return r.dcx; }
  static const Offset* coefficients(const ReferenceOrbit& ref) { return ref.coefx.data(); }
  template <int P>
  static const Offset* at(const Offset* c, int idx) {
    return c + static_cast<size_t>(idx) * (P - 1);
  }
  // |Z + dz| < |dz| cannot hold while z is well inside the double range
  // and dz far below it.
  static bool rebase_due(ComplexValue z, const Offset& dz, const ReferenceOrbit& ref, int idx, bool at_last,
                         double& dn, Offset& to) {
    dn = 0;
    if (!at_last && sum_sqrs(z) > 0x1p-900 && dz.e < -500) return false;
    to = ref.zx[idx] + dz;
    return at_last || to.norm() < dz.norm();
  }
  static double size(const Offset&) { return 0; }
  // An offset below 2^-800 lies inside every map that is valid at all;
  // above, none is tried.
  static double skip_size(const Offset& dz, double) { return dz.e < kUpToDouble ? 0.0 : HUGE_VAL; }
  static double verified_skip_size(const Offset& dz, double dn, double) { return skip_size(dz, dn); }
  static Offset skip(const BlaTable& t, const BlaStep& s, const Offset& dz, const Offset& dc) {
    return apply_bla(t, s, dz, dc);
  }
  static ComplexValue rounded(const Offset& dz) { return dz.to_complex(); }
  static bool leaves(const Offset& dz, bool) { return dz.e > kUpToDouble; }
  // The walk goes on in doubles.
  static void hand_over(PixelRun& r) {
    r.dz = r.dzx.to_complex();
    r.err = r.rel * norm1(r.dz) * (1 + 0x1p-40);
    r.ext = false;
  }

  // ---- The error bound, with extended exponents ----
  // Held against the offset, |e| <= rel |dz|_1: the ratio stays in the
  // range of doubles however deep the offset (and costs no normalising).
  using Err = double;
  static Err& error(PixelRun& r) { return r.rel; }
  static double mag(const Offset& v) { return std::fabs(v.re) + std::fabs(v.im); }
  // |a|_1 / |b|_1 (0 for a = 0, infinite for b = 0).
  static double ratio(const Offset& a, const Offset& b) {
    const double am = mag(a), bm = mag(b);
    if (am == 0) return 0;
    if (bm == 0) return HUGE_VAL;
    return scale2(am / bm, a.e - b.e);
  }
  static double norm1_of(const Offset& v) { return scale2(mag(v), v.e); }
  static double absolute(Err rel, const Offset& dz) { return rel * norm1_of(dz); }
  template <int P>
  static Err step_error(const Offset* a, const Offset& dz, const Offset& out, const Offset& dc, double g, Err rel,
                        double k) {
    const double d = norm1_of(dz);
    double h = norm1_of(a[P - 2]) + d;
    for (int j = P - 3; j >= 0; --j) h = norm1_of(a[j]) + h * d;
    const double r = ratio(dz, out);
    return g * rel * r + k * (h * r + kDcTerms * ratio(dc, out));
  }
  static Err skip_error(const BlaTable& t, const BlaStep& s, int l, double, const Offset& dz, const Offset& dc,
                        const Offset& out, Err rel, double scale, double, bool& fine) {
    const BlaModuli& m = t.moduli_of(s, __builtin_ctz(static_cast<unsigned>(l)));
    const double grow = m.a;
    const double r = std::sqrt(m.r2);
    // The exact offset, within rel |dz|_1 of dz, inside the bounds' radius.
    const double dn = norm1_of(dz);
    fine = rel * dn < 0x1p-34 * r && dn * (1 + rel) < r;
    const double rd = ratio(dz, out) * (1 + rel), rc = ratio(dc, out);
    const double off = (m.ea + m.ta) * rd + (m.eb + m.tb) * rc;
    return grow * rel * ratio(dz, out) + (off + kSkipApplyRounding * (norm1(s.a) * rd + norm1(s.b) * rc)) * scale;
  }
  // to = Zx + dz: Zx holds Z to 53 bits.
  static Err rebase_error(Err rel, ComplexValue, const Offset& dz, const Offset& to, const ReferenceOrbit& ref, int idx,
                          double scale) {
    return rel * ratio(dz, to) + scale * 2 * kUnit * (ratio(ref.zx[static_cast<size_t>(idx)], to) + 1);
  }
};

struct NoDeepHook {
  void operator()(Orbit&, const OrbitParams&) const {}
};
// Whether the walk hands each z to its hook (not for NoDeepHook).
template <class Hook>
constexpr bool kCalls = !std::is_same_v<Hook, NoDeepHook>;

// A pass is plain when its offset (after a rebase) is at least skip_below,
// above every map of the tables. kHandoff plain passes in a row start a
// plain run: no skip is tried until the offset falls under back_below, far
// below skip_below (an offset that hovers near the largest radius skips
// seldom, and each try costs more than the step). The scalar walk and the
// vector lanes keep the same runs, so either makes the same passes.
constexpr int kHandoff = 4;
constexpr double kBackFactor = 0x1p-24;  // back_below / skip_below

// The passes of a pixel on offsets of kind T, until it ends, its offset
// needs the other kind (WalkEnd::Switch, r then holds it in that kind) or
// the abort flag is seen.
// With handoff (doubles) the walk stops before the pass that would start a
// plain run, for the vector lanes to make that run (WalkEnd::Lanes).
template <class T, int P, bool Skip, class Hook>
WalkEnd walk(const DeepPlan& plan, Orbit& o, PixelRun& r, Hook& hook, DeepCounts& counts,
             const std::atomic<bool>* abort, bool handoff) {
  using Offset = typename T::Offset;
  constexpr bool kHookBefore = P == 2;
  const OrbitParams& p = plan.job.op;
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const bool may_switch = plan.extended;
  const ReferenceOrbit* rb = &plan.rebase_target();
  Walk& w = r.w;
  const ReferenceOrbit* ref = w.ref;
  // What the walk reads of its reference, refreshed at a rebase.
  const ComplexValue* entries = ref->packed.data();
  const Offset* coefs = T::coefficients(*ref);
  int last = ref->size() - 1;
  const BlaTable* table = ref == &plan.main ? &plan.main_bla : &plan.critical_bla;
  int idx = w.idx, n = w.n;
  ComplexValue z = w.z;
  Offset dz = T::offset(r);
  const Offset dc = T::constant(r);
  WalkEnd end = WalkEnd::Done;
  int passes = 0, plain = 0;
  bool plain_run = false;
  const double skip_below = Skip ? plan.skip_below : 0, back_below = Skip ? plan.back_below : 0;
  // Verified plans: the error bound and what scales its roundings.
  const bool verify = plan.verified;
  const double kstep = step_rounding(P) * plan.bound_scale;
  typename T::Err err = T::error(r);
  bool doubt = r.doubt;
  double ez = 0;  // the error of z in this pass
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < maxit)) break;
    const double zz = sum_sqrs(z);
    if (verify) {
      const double z1 = norm1(z);
      ez = escape_error(T::absolute(err, dz), T::norm1_of(dz), z1, plan.bound_scale);
      doubt |= escape_in_doubt_at(zz, z1, ez, bail, plan.bound_scale);
    }
    if (!(zz < bail)) break;
    if constexpr (kHookBefore && kCalls<Hook>) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    double dn;
    Offset to;
    const bool rebase = T::rebase_due(z, dz, *ref, idx, idx == last, dn, to);
    if constexpr (T::kPlainRuns) {
      if (Skip || handoff) {
        const double near = rebase ? sum_sqrs(z) : dn;
        if (plain_run) {
          if (near < back_below) {
            plain_run = false;
            plain = 0;
          }
        } else if (!(near < skip_below)) {
          if (++plain >= kHandoff) {
            if (handoff) {
              n = k;  // the run is the lanes' to make
              end = WalkEnd::Lanes;
              break;
            }
            plain_run = true;
          }
        } else {
          plain = 0;
        }
      }
    }
    if (rebase) {
      if (verify) err = T::rebase_error(err, z, dz, to, *ref, idx, plan.bound_scale);
      dz = to;
      dn = T::size(dz);
      ref = rb;
      entries = ref->packed.data();
      coefs = T::coefficients(*ref);
      last = ref->size() - 1;
      table = ref == &plan.main ? &plan.main_bla : &plan.critical_bla;
      idx = 0;
      counts.rebases++;
    }
    bool stepped = false;
    if constexpr (Skip) {
      // The longest aligned map valid for this offset; it stands for the
      // passes k .. k + l - 1, whose counter and escape tests all pass.
      int l = 0;
      const double size = verify ? T::verified_skip_size(dz, dn, err) : T::skip_size(dz, dn);
      const BlaStep* s = plain_run ? nullptr : table->find(idx, size, maxit - k, l);
      if (s) {
        const Offset from = dz;
        dz = T::skip(*table, *s, dz, dc);
        if (verify) {
          bool fine = true;
          err = T::skip_error(*table, *s, l, plan.skip_eps, from, dc, dz, err, plan.bound_scale, size, fine);
          doubt |= !fine;
        }
        idx += l;
        n += l - 1;
        counts.skipped += l - 1;
        passes += l - 1;  // the abort flag is looked at by iterations
        stepped = true;
      }
    }
    if (!stepped) {
      const Offset* a = T::template at<P>(coefs, idx);
      const Offset from = dz;
      dz = perturbed_step<P>(a, dz, dc);
      if (verify) err = T::template step_error<P>(a, from, dz, dc, growth(P, modulus_above(zz), ez), err, kstep);
      ++idx;
    }
    z = round_sum(entries + static_cast<size_t>(idx) * (P + 1), T::rounded(dz));
    if constexpr (!kHookBefore && kCalls<Hook>) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    if (T::leaves(dz, may_switch)) {
      end = WalkEnd::Switch;
      break;
    }
    if (aborted(abort, passes)) {
      end = WalkEnd::Aborted;
      break;
    }
  }
  w.ref = ref;
  w.idx = idx;
  w.n = n;
  w.z = z;
  T::offset(r) = dz;
  T::error(r) = err;
  r.doubt = doubt;
  if (end == WalkEnd::Switch) T::hand_over(r);
  return end;
}

// The walk from where the pixel stands, on either kind of offset, until it
// ends, is aborted or (with handoff) goes to the lanes.
template <int P, bool Skip, class Hook>
WalkEnd advance(const DeepPlan& plan, Orbit& o, PixelRun& r, Hook& hook, DeepCounts& counts,
                const std::atomic<bool>* abort, bool handoff) {
  for (;;) {
    const WalkEnd end = r.ext ? walk<ExtendedOffsets, P, Skip>(plan, o, r, hook, counts, abort, handoff)
                              : walk<DoubleOffsets, P, Skip>(plan, o, r, hook, counts, abort, handoff);
    if (end != WalkEnd::Switch) return end;
  }
}

// The offsets of a column and of a row from the view centre.
FloatExp column_step(const DeepJob& j, int col) { return FloatExp::from_double(col - (j.maxcol - 1) / 2.0) * j.spacing_x; }
FloatExp row_step(const DeepJob& j, int row) { return FloatExp::from_double(row - (j.maxrow - 1) / 2.0) * j.spacing_y; }

// The pixel's offset from the view centre, before any inversion (the
// plan's tables hold the columns' and rows' parts).
FloatExpComplex pixel_step(const DeepPlan& plan, int col, int row) {
  const DeepJob& j = plan.job;
  const bool in = col >= 0 && row >= 0 && static_cast<size_t>(col) < plan.column_steps.size() &&
                  static_cast<size_t>(row) < plan.row_steps.size();
  if (!in) return FloatExpComplex::from(column_step(j, col), row_step(j, row));
  return FloatExpComplex::from(plan.column_steps[static_cast<size_t>(col)], plan.row_steps[static_cast<size_t>(row)]);
}

// The pixel's offset from the reference point, in the variable that
// differs (c in the parameter plane, the start value in a Julia frame).
FloatExpComplex pixel_offset(const DeepPlan& plan, int col, int row) {
  const FloatExpComplex dw = pixel_step(plan, col, row);
  if (plan.job.bInvert == 0) return dw;
  // 1/(W0 + dw) - 1/W0 = -dw / (W0 (W0 + dw)), without cancellation.
  const FloatExpComplex den = plan.centre_x * (plan.centre_x + dw);
  return -(dw * reciprocal(den));
}

// A pixel of a plan near the inversion's pole: its point in doubles.
ComplexValue direct_point(const DeepPlan& plan, int col, int row) {
  return reciprocal(plan.centre_x + pixel_step(plan, col, row)).to_complex();
}

// The pixel's walk before its first pass.
void start_run(const DeepPlan& plan, int col, int row, PixelRun& r) {
  const DeepJob& j = plan.job;
  const FloatExpComplex off = pixel_offset(plan, col, row);
  const ComplexValue offd = off.to_complex();
  r.point = ComplexValue{plan.ref_hi.re + (plan.ref_lo.re + offd.re), plan.ref_hi.im + (plan.ref_lo.im + offd.im)};
  r.w = Walk{&plan.main, plan.start_index, 2, r.point};
  r.dcx = j.op.jul == 0 ? off : FloatExpComplex();
  r.ext = plan.extended && off.e < kUpToDouble;
  r.dzx = off;
  r.dz = offd;
  r.dc = r.dcx.to_complex();
  r.doubt = false;
  if (plan.verified) {
    r.rel = kStartError * plan.bound_scale;
    r.err = r.rel * norm1(offd);
  }
}

// The orbit of a pixel at `point` before its first pass.
void start_orbit(const DeepPlan& plan, Orbit& o, ComplexValue point) {
  const DeepJob& j = plan.job;
  o.z = point;
  o.c = j.op.jul == 0 ? point : j.julia;
  o.n_color = 2;
  if (plan.filtered) {
    reset_filter_state(o, j.op);
  } else {
    o.n_color_z = 0;
  }
}

// The orbit where the finished walk left it.
void end_orbit(Orbit& o, const Walk& w, DeepCounts& counts) {
  o.z = w.z;
  o.n_color = w.n;
  counts.steps += w.n - 3;
}

// The colour of a finished orbit.
int colour_of(const DeepPlan& plan, Orbit& o) {
  if (plan.filtered) Filter_Complete(o, plan.job.op);
  return fold_colour(o.n_color, o.n_color_z);
}

// ---- Counting again with two-double offsets ----

// A unit of the two-double operations (their sums and products are good to
// a few units of 2^-106).
constexpr double kTwoDoubleUnit = 0x1p-104;

// The two-double recount's rounding per step against the step's terms.
double two_double_step_rounding(int p, double scale) { return (2 * p + 1) * kTwoDoubleUnit * scale; }
// The reference's own steps are good to its precision.
double reference_rounding(const DeepPlan& plan) {
  return 4 * std::ldexp(1.0, -static_cast<int>(std::min<long>(plan.main.precision, 1000)));
}

double binomial_of(int p, int k) {
  double v = 1;
  for (int i = 1; i <= k; ++i) v = v * (p - k + i) / i;
  return v;
}


// The pixel's walk again, every step made, on two-double offsets from the
// reference's hi + lo, with the error bound in those terms. Only for plans
// whose pixel offsets two doubles hold exactly: no extended offsets, no
// inversion. The count and whether it is certain.
template <int P, bool Fma>
VerifiedCount two_double_walk(const DeepPlan& plan, int col, int row, const std::atomic<bool>* abort) {
  const DeepJob& j = plan.job;
  const OrbitParams& p = j.op;
  const double kx = col - (j.maxcol - 1) / 2.0, ky = row - (j.maxrow - 1) / 2.0;
  // k * spacing exactly.
  const TwoDoubleComplex off{two_double::two_prod(kx, j.spacing_x.to_double()),
                             two_double::two_prod(ky, j.spacing_y.to_double())};
  const bool julia = p.jul != 0;
  const TwoDoubleComplex dc = julia ? TwoDoubleComplex{} : off;
  TwoDoubleComplex dz = off;
  const ReferenceOrbit* ref = &plan.main;
  const ReferenceOrbit* rb = &plan.rebase_target();
  int idx = plan.start_index, last = ref->size() - 1;
  auto value = [&](int i) {
    return TwoDoubleComplex{TwoDouble(ref->hi[static_cast<size_t>(i)].re, ref->lo[static_cast<size_t>(i)].re),
                            TwoDouble(ref->hi[static_cast<size_t>(i)].im, ref->lo[static_cast<size_t>(i)].im)};
  };
  TwoDoubleComplex big = value(idx);
  TwoDoubleComplex zt = big + dz;
  ComplexValue z = zt.rounded();
  const double bail = static_cast<double>(p.bailout);
  const double kstep = two_double_step_rounding(P, plan.bound_scale);
  const double kref = reference_rounding(plan);
  const double dc1 = norm1(dc.rounded());
  double err = kTwoDoubleUnit * norm1(off.rounded());
  bool doubt = false;
  int n = 2, since = 0;
  VerifiedCount out;
  out.bits = 106;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < p.maxit)) break;
    const double zz = sum_sqrs(z);
    const double zabs = modulus_above(zz);
    const double ez = err + kUnit * norm1(z) + kTwoDoubleUnit * norm1(z);
    doubt |= escape_in_doubt(zz, zabs, ez, bail, plan.bound_scale);
    if (!(zz < bail)) break;
    const ComplexValue dzr = dz.rounded();
    if (sum_sqrs(z) < sum_sqrs(dzr) || idx == last) {
      dz = zt;
      ref = rb;
      idx = 0;
      last = ref->size() - 1;
      big = value(0);
      err += 2 * kTwoDoubleUnit * norm1(z);
    }
    // dz' = sum over m = 1 .. P of C(P, m) Z^(P-m) dz^m + dc, by Horner.
    TwoDoubleComplex acc;
    if constexpr (P == 2) {
      // 2 Z exactly.
      acc = TwoDoubleComplex{TwoDouble(2 * big.re.hi, 2 * big.re.lo), TwoDouble(2 * big.im.hi, 2 * big.im.lo)} + dz;
    } else {
      // pw[m] = C(P, m) Z^(P-m).
      TwoDoubleComplex pw[P];
      TwoDoubleComplex zp = big;
      for (int m = P - 1; m >= 1; --m) {
        const TwoDouble b(binomial_of(P, m));
        pw[m] = TwoDoubleComplex{dd_mul<Fma>(zp.re, b), dd_mul<Fma>(zp.im, b)};
        if (m > 1) zp = dd_mul<Fma>(zp, big);
      }
      acc = pw[P - 1] + dz;
      for (int m = P - 2; m >= 1; --m) acc = pw[m] + dd_mul<Fma>(acc, dz);
    }
    const double d = norm1(dz.rounded()) * (1 + 0x1p-50), b1 = norm1(big.rounded()) * (1 + 0x1p-50);
    // The same Horner on moduli: what the roundings are measured against.
    double h = P * b1 + d;
    double bp = b1;
    for (int m = 2; m < P; ++m) {
      h = binomial_of(P, m) * bp * b1 + h * d;
      bp *= b1;
    }
    err = growth(P, zabs, ez) * err + kstep * (h * d + kDcTerms * dc1) + kref * bp * b1;
    dz = dd_mul<Fma>(acc, dz) + dc;
    ++idx;
    big = value(idx);
    zt = big + dz;
    z = zt.rounded();
    if (++since == kAbortEvery) {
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
  out.bound = err;
  return out;
}

// The walk built for units with the fused multiply-add, everything inlined.
template <int P>
__attribute__((target("fma"), flatten)) VerifiedCount two_double_walk_fma(const DeepPlan& plan, int col, int row,
                                                                           const std::atomic<bool>* abort) {
  return two_double_walk<P, true>(plan, col, row, abort);
}

template <int P>
VerifiedCount two_double_recount(const DeepPlan& plan, int col, int row, const std::atomic<bool>* abort) {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma ? two_double_walk_fma<P>(plan, col, row, abort) : two_double_walk<P, false>(plan, col, row, abort);
}

// Whether the pixels in doubt are counted again with two-double offsets
// first: pixel offsets that two doubles hold exactly.
bool two_double_applies(const DeepPlan& plan) {
  return plan.two_double_recount && !plan.extended && plan.job.bInvert == 0;
}

// The recount v of a pixel in doubt, taken further in MPFR where it is
// not certain, into the pixel's walk; false when the abort flag stopped it.
bool conclude(const DeepPlan& plan, PixelRun& r, VerifiedCount v, int col, int row, DeepCounts& counts,
              const std::atomic<bool>* abort) {
  if (!v.certain && plan.mpfr_recount) {
    counts.mpfr_recounted++;
    v = verify_in_mpfr(plan.job, plan.verify_bits, plan.verify_doublings, col, row, plan.bound_scale, abort);
    if (v.aborted) return false;
  }
  counts.recomputed++;
  if (!v.certain) counts.uncertain++;
  r.w.n = v.n_color;
  r.w.z = v.z;
  r.doubt = !v.certain;
  return true;
}

// A finished walk whose escape pass is in doubt, counted again with two
// doubles and in MPFR; false when the abort flag stopped it.
bool settle(const DeepPlan& plan, PixelRun& r, int col, int row, DeepCounts& counts,
            const std::atomic<bool>* abort) {
  if (!plan.verified || !r.doubt) return true;
  if (plan.verify_doublings < 0) {
    counts.uncertain++;
    return true;
  }
  VerifiedCount v;
  if (two_double_applies(plan)) {
    v = with_power(plan.power, [&](auto p) { return two_double_recount<decltype(p)::value>(plan, col, row, abort); });
    if (v.aborted) return false;
    counts.recount_steps += v.n_color - 3;
  }
  return conclude(plan, r, v, col, row, counts, abort);
}

// The two-double recount's start on the lanes, as two_double_walk starts;
// stride: doubles an entry of the table.
RecountWalk recount_start(const DeepPlan& plan, int col, int row, int64_t stride) {
  const DeepJob& j = plan.job;
  const double kx = col - (j.maxcol - 1) / 2.0, ky = row - (j.maxrow - 1) / 2.0;
  const TwoDoubleComplex off{two_double::two_prod(kx, j.spacing_x.to_double()),
                             two_double::two_prod(ky, j.spacing_y.to_double())};
  RecountWalk w;
  w.dz = off;
  w.dc = j.op.jul != 0 ? TwoDoubleComplex{} : off;
  w.at = static_cast<int64_t>(plan.start_index) * stride;  // the main orbit comes first in the table
  w.last_at = static_cast<int64_t>(plan.main.size() - 1) * stride;
  w.n = 2;
  w.err = kTwoDoubleUnit * norm1(off.rounded());
  w.dc1 = norm1(w.dc.rounded());
  return w;
}

// Where the verified walks say whether a pixel's count stayed in doubt.
thread_local bool* doubt_out = nullptr;

template <int P, bool Skip, class Hook>
bool run_pixel(const DeepPlan& plan, Orbit& o, int col, int row, Hook& hook, DeepCounts& counts,
               const std::atomic<bool>* abort) {
  PixelRun r;
  start_run(plan, col, row, r);
  start_orbit(plan, o, r.point);
  if (advance<P, Skip>(plan, o, r, hook, counts, abort, false) == WalkEnd::Aborted) return false;
  if (!settle(plan, r, col, row, counts, abort)) return false;
  if (doubt_out) *doubt_out = r.doubt;
  end_orbit(o, r.w, counts);
  return true;
}

// The recount on the lanes of a plan with lanes.
RecountLaneJob recount_job(const DeepPlan& plan, const std::atomic<bool>* abort) {
  const int64_t stride = 2 * (plan.power + 1);
  const bool julia = plan.job.op.jul != 0;
  const ReferenceOrbit& rb = plan.rebase_target();
  const int64_t base = julia ? plan.main.size() : 0;
  RecountLaneJob rj;
  rj.power = plan.power;
  rj.table = reinterpret_cast<const double*>(julia ? plan.julia_table.data() : plan.main.packed.data());
  rj.rebase_at = base * stride;
  rj.rebase_last_at = (base + rb.size() - 1) * stride;
  rj.bailout = static_cast<double>(plan.job.op.bailout);
  rj.maxit = plan.job.op.maxit;
  rj.bound_scale = plan.bound_scale;
  rj.step_rounding = two_double_step_rounding(plan.power, plan.bound_scale);
  rj.reference_rounding = reference_rounding(plan);
  rj.abort = abort;
  return rj;
}

// ---- Batches on the vector lanes ----

// The pixel's colour from its finished walk, as compute_deep_pixel gives it.
int finish_run(const DeepPlan& plan, const PixelRun& r, DeepCounts& counts) {
  Orbit o;
  start_orbit(plan, o, r.point);
  end_orbit(o, r.w, counts);
  return colour_of(plan, o);
}

struct Batch {
  const DeepPlan* plan;
  const int* cols;
  const int* rows;
  int count;
  unsigned char* out;
  DeepCounts* counts;
  const std::atomic<bool>* abort;
  std::vector<PixelRun> runs;
  std::vector<int> again;  // given back by the lanes, to go on here
  int next = 0;
  int finished = 0;
  bool stopped = false;
  bool* uncertain = nullptr;  // set: whether each count stayed in doubt
  // Finished walks in doubt, for the recount on the lanes.
  bool recount_later = false;
  std::vector<int> pending = {};
  int64_t stride = 0;     // doubles an entry
  int64_t crit_base = 0;  // first entry of the critical orbit in the Julia table

  int64_t base_of(const ReferenceOrbit* ref) const { return ref == &plan->main ? 0 : crit_base; }

  void to_lane(int s, LaneWalk& lw) const {
    const PixelRun& r = runs[static_cast<size_t>(s)];
    const int64_t b = base_of(r.w.ref);
    lw.dz_re = r.dz.re;
    lw.dz_im = r.dz.im;
    lw.dc_re = r.dc.re;
    lw.dc_im = r.dc.im;
    lw.z_re = r.w.z.re;
    lw.z_im = r.w.z.im;
    lw.at = (b + r.w.idx) * stride;
    lw.last_at = (b + r.w.ref->size() - 1) * stride;
    lw.n = r.w.n;
    lw.rebases = 0;
    lw.slot = s;
    lw.err = r.err;
    lw.doubt = r.doubt;
  }
  void from_lane(const LaneWalk& lw) {
    PixelRun& r = runs[static_cast<size_t>(lw.slot)];
    counts->lane_passes += lw.n - r.w.n;
    const int64_t e = lw.at / stride;
    const bool crit = plan->job.op.jul != 0 && e >= crit_base;
    r.w.ref = crit ? &plan->critical : &plan->main;
    r.w.idx = static_cast<int>(e - (crit ? crit_base : 0));
    r.w.n = static_cast<int>(lw.n);
    r.w.z = ComplexValue{lw.z_re, lw.z_im};
    r.dz = ComplexValue{lw.dz_re, lw.dz_im};
    r.err = lw.err;
    r.doubt = lw.doubt;
    counts->rebases += lw.rebases;
  }
  void finish(int s) {
    PixelRun& r = runs[static_cast<size_t>(s)];
    if (recount_later && r.doubt) {
      pending.push_back(s);
      return;
    }
    if (!settle(*plan, r, cols[s], rows[s], *counts, abort)) {
      stopped = true;
      return;
    }
    done(s);
  }
  void done(int s) {
    out[s] = static_cast<unsigned char>(finish_run(*plan, runs[static_cast<size_t>(s)], *counts));
    if (uncertain) uncertain[s] = runs[static_cast<size_t>(s)].doubt;
    ++finished;
  }
  // The pending pixels recounted on the lanes, then as settle goes on.
  void recount(const RecountLaneJob& job) {
    if (stopped || pending.empty()) return;
    std::vector<RecountWalk> walks;
    for (int s : pending) walks.push_back(recount_start(*plan, cols[s], rows[s], stride));
    std::vector<RecountResult> res(pending.size());
    if (!recount_on_lanes(job, walks.data(), static_cast<int>(walks.size()), res.data())) {
      stopped = true;
      return;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
      const int s = pending[i];
      VerifiedCount v;
      v.n_color = static_cast<int>(res[i].n_color);
      v.z = res[i].z;
      v.certain = res[i].certain;
      v.bits = 106;
      counts->recount_steps += v.n_color - 3;
      if (!conclude(*plan, runs[static_cast<size_t>(s)], v, cols[s], rows[s], *counts, abort)) {
        stopped = true;
        return;
      }
      done(s);
    }
  }
};

template <int P, bool Skip>
bool take_pixel(void* ctx, LaneWalk& lw) {
  Batch& b = *static_cast<Batch*>(ctx);
  for (;;) {
    if (b.stopped) return false;
    if (b.abort && b.abort->load(std::memory_order_relaxed)) {
      b.stopped = true;
      return false;
    }
    int s;
    if (!b.again.empty()) {
      s = b.again.back();
      b.again.pop_back();
    } else if (b.next < b.count) {
      s = b.next++;
      start_run(*b.plan, b.cols[s], b.rows[s], b.runs[static_cast<size_t>(s)]);
    } else {
      return false;
    }
    Orbit unused;
    NoDeepHook hook;
    const WalkEnd end =
        advance<P, Skip>(*b.plan, unused, b.runs[static_cast<size_t>(s)], hook, *b.counts, b.abort, true);
    if (end == WalkEnd::Done) {
      b.finish(s);
    } else if (end == WalkEnd::Aborted) {
      b.stopped = true;
      return false;
    } else {
      b.to_lane(s, lw);
      return true;
    }
  }
}

void give_pixel(void* ctx, const LaneWalk& lw, LaneExit why) {
  Batch& b = *static_cast<Batch*>(ctx);
  b.from_lane(lw);
  PixelRun& r = b.runs[static_cast<size_t>(lw.slot)];
  switch (why) {
    case LaneExit::Done: b.finish(lw.slot); break;
    case LaneExit::Back: b.again.push_back(lw.slot); break;
    case LaneExit::Switch:
      DoubleOffsets::hand_over(r);
      b.again.push_back(lw.slot);
      break;
    case LaneExit::Aborted: b.stopped = true; break;
  }
}

template <int P, bool Skip>
int lanes_batch(const DeepPlan& plan, const int* cols, const int* rows, int count, unsigned char* out,
                DeepCounts& counts, const std::atomic<bool>* abort, bool* uncertain) {
  Batch b{&plan, cols, rows, count, out, &counts, abort, std::vector<PixelRun>(static_cast<size_t>(count)), {}};
  b.uncertain = uncertain;
  for (int i = 0; i < count; ++i) out[i] = 255;
  b.stride = 2 * (P + 1);
  const bool julia = plan.job.op.jul != 0;
  b.crit_base = julia ? plan.main.size() : 0;
  const ReferenceOrbit& rb = plan.rebase_target();
  DeepLaneJob j;
  j.power = P;
  j.table = reinterpret_cast<const double*>(julia ? plan.julia_table.data() : plan.main.packed.data());
  j.rebase_at = b.base_of(&rb) * b.stride;
  j.rebase_last_at = (b.base_of(&rb) + rb.size() - 1) * b.stride;
  j.bailout = static_cast<double>(plan.job.op.bailout);
  j.maxit = plan.job.op.maxit;
  j.back_below = Skip ? plan.back_below : 0;
  j.may_switch = plan.extended;
  j.switch_below = kDownToExtended;
  j.verified = plan.verified;
  j.step_rounding = step_rounding(P) * plan.bound_scale;
  j.bound_scale = plan.bound_scale;
  j.abort = abort;
  j.take = &take_pixel<P, Skip>;
  j.give = &give_pixel;
  j.ctx = &b;
  b.recount_later = plan.verified && plan.verify_doublings >= 0 && two_double_applies(plan);
  run_deep_lanes(j);
  if (b.recount_later) b.recount(recount_job(plan, abort));
  return b.finished;
}

template <bool Skip>
int lanes_batch_of(const DeepPlan& plan, const int* cols, const int* rows, int count, unsigned char* out,
                   DeepCounts& counts, const std::atomic<bool>* abort, bool* uncertain) {
  return with_power(plan.power, [&](auto p) {
    return lanes_batch<decltype(p)::value, Skip>(plan, cols, rows, count, out, counts, abort, uncertain);
  });
}

// The pixels of a plan near the inversion's pole: points so far out that
// doubles hold them as well as anything; the double formula runs on them.
bool run_direct(const DeepPlan& plan, Orbit& o, int col, int row) {
  start_orbit(plan, o, direct_point(plan, col, row));
  run_formula(plan.job.formula, o, plan.job.op);
  return true;
}


// A pixel of a Phoenix or rational map (deep_pair.h).
bool run_pair(const DeepPlan& plan, Orbit& o, int col, int row, DeepHookFn hook, void* ctx, DeepCounts& counts,
              const std::atomic<bool>* abort) {
  PixelRun r;
  start_run(plan, col, row, r);
  start_orbit(plan, o, r.point);
  return run_pair_pixel(plan.job, *plan.pair, o, pixel_offset(plan, col, row), hook, ctx, counts, abort, !hook);
}

// A batch of 03 with its plain passes on the vector lanes. The orbits of
// a batch (half a kilobyte a pixel) stay with the thread: fresh memory for
// every batch cost more in page faults than its pixels' passes.
int pair_batch(const DeepPlan& plan, const int* cols, const int* rows, int count, unsigned char* out,
               DeepCounts& counts, const std::atomic<bool>* abort) {
  struct Buffers {
    std::vector<Orbit> orbits;
    std::vector<FloatExpComplex> offs;
    std::unique_ptr<bool[]> finished;
    size_t finished_size = 0;
  };
  Buffers& b = thread_scratch<Buffers>();
  const size_t n = static_cast<size_t>(count);
  if (b.orbits.size() < n) b.orbits.resize(n);
  if (b.offs.size() < n) b.offs.resize(n);
  if (b.finished_size < n) {
    b.finished.reset(new bool[n]);
    b.finished_size = n;
  }
  Orbit* orbits = b.orbits.data();
  bool* finished = b.finished.get();
  for (int i = 0; i < count; ++i) {
    PixelRun r;
    start_run(plan, cols[i], rows[i], r);
    orbits[i] = Orbit{};
    start_orbit(plan, orbits[i], r.point);
    b.offs[static_cast<size_t>(i)] = r.dzx;  // the pixel's offset
  }
  const int done = run_pair_batch(plan.job, *plan.pair, orbits, b.offs.data(), count, finished, counts, abort);
  for (int i = 0; i < count; ++i)
    out[i] = finished[i] ? static_cast<unsigned char>(colour_of(plan, orbits[i])) : static_cast<unsigned char>(255);
  return done;
}

template <bool Skip, class Hook>
bool dispatch(const DeepPlan& plan, Orbit& o, int col, int row, Hook& hook, DeepCounts& counts,
              const std::atomic<bool>* abort) {
  return with_power(plan.power, [&](auto p) {
    return run_pixel<decltype(p)::value, Skip>(plan, o, col, row, hook, counts, abort);
  });
}

struct FilterHook {
  void operator()(Orbit& o, const OrbitParams& p) const { Do_Filter(o, p); }
};
struct CallerHook {
  DeepHookFn fn;
  void* ctx;
  void operator()(Orbit& o, const OrbitParams& p) const { fn(o, p, ctx); }
};

// The largest |dc| of the picture in the plane: at a corner.
double largest_dc(const DeepPlan& pl) {
  const DeepJob& job = pl.job;
  double dc_max = 0;
  for (int corner = 0; corner < 4; ++corner) {
    const int col = corner & 1 ? job.maxcol - 1 : 0, row = corner & 2 ? job.maxrow - 1 : 0;
    dc_max = std::max(dc_max, std::sqrt(sum_sqrs(pixel_offset(pl, col, row).to_complex())));
  }
  return std::max(dc_max * (1 + 0x1p-20), 0x1p-1022);
}

ReferenceRequest base_request(const DeepJob& job, int power, bool extended, long prec) {
  ReferenceRequest s;
  s.power = power;
  s.bailout = job.op.bailout;
  // Enough values for maxit - 2 steps from either start.
  s.max_entries = std::min(kMaxReferenceEntries, std::max(2, job.op.maxit + 1));
  s.extended = extended;
  s.start_x = Mpfr(prec);
  s.start_y = Mpfr(prec);
  s.c_x = Mpfr(prec);
  s.c_y = Mpfr(prec);
  return s;
}

}  // namespace

std::shared_ptr<const DeepPlan> prepare_deep(const DeepJob& job, const std::atomic<bool>* abort,
                                             DeepOptions options) {
  auto plan = std::make_shared<DeepPlan>();
  DeepPlan& pl = *plan;
  pl.job = job;
  if (job.maxcol > 0 && job.maxrow > 0 && job.maxcol <= kMaxStepTable && job.maxrow <= kMaxStepTable) {
    pl.column_steps.resize(static_cast<size_t>(job.maxcol));
    pl.row_steps.resize(static_cast<size_t>(job.maxrow));
    for (int c = 0; c < job.maxcol; ++c) pl.column_steps[static_cast<size_t>(c)] = column_step(job, c);
    for (int r = 0; r < job.maxrow; ++r) pl.row_steps[static_cast<size_t>(r)] = row_step(job, r);
  }
  pl.abort = options.flag_for_build_only ? nullptr : abort;
  pl.power = deep_power(job.formula);
  if (pl.power == 0) pl.power = 2;
  pl.filtered = job.op.filter != 0;
  pl.centre_x = FloatExpComplex::from(to_floatexp(job.centre_x.get()), to_floatexp(job.centre_y.get()));
  const bool julia = job.op.jul != 0;
  auto reference_of = [&options](const ReferenceRequest& req) {
    return options.references ? options.references->orbit(req) : build_reference(req);
  };

  // The finest offset a pixel has, in the iterated variable.
  FloatExp spacing = job.spacing_x.m == 0 ? job.spacing_y
                     : job.spacing_y.m == 0 ? job.spacing_x
                     : (job.spacing_x < job.spacing_y ? job.spacing_x : job.spacing_y);
  if (spacing.m < 0) spacing = -spacing;
  if (job.bInvert != 0) {
    // Under inversion an offset dw becomes about dw / |W0|^2; a view whose
    // points come within a few thousand widths of 0 is iterated directly.
    const FloatExp r2 = pl.centre_x.norm();
    FloatExp half = (job.spacing_x < job.spacing_y ? job.spacing_y : job.spacing_x) *
                    FloatExp::from_double(std::max(job.maxcol, job.maxrow) * 4096.0);
    if (half.m < 0) half = -half;
    if (pl.centre_x.is_zero() || r2 < half * half) {
      pl.direct = true;
      return plan;
    }
    spacing = spacing * FloatExp(1.0 / r2.m, -r2.e);
  }
  pl.extended = spacing.e < -960;  // below about 1e-289

  const long prec = std::max<long>(mpfr_get_prec(job.centre_x.get()), mpfr_get_prec(job.centre_y.get())) +
                    initial_precision(spacing);
  if (options.mpfr_only) {
    pl.method = DeepMethod::Mpfr;
    pl.mpfr_prec = prec;
    return plan;
  }
  ReferenceRequest s = base_request(job, pl.power, pl.extended, prec);
  s.scale = spacing;
  s.abort = abort;
  s.max_bits = options.max_reference_bits;
  // The reference point: the view centre, or its reciprocal.
  Mpfr px(prec), py(prec);
  mpfr_set(px.get(), job.centre_x.get(), MPFR_RNDN);
  mpfr_set(py.get(), job.centre_y.get(), MPFR_RNDN);
  if (job.bInvert != 0) {
    Mpfr q(prec), t(prec);
    mpfr_sqr(q.get(), px.get(), MPFR_RNDN);
    mpfr_sqr(t.get(), py.get(), MPFR_RNDN);
    mpfr_add(q.get(), q.get(), t.get(), MPFR_RNDN);
    mpfr_div(px.get(), px.get(), q.get(), MPFR_RNDN);
    mpfr_div(py.get(), py.get(), q.get(), MPFR_RNDN);
    mpfr_neg(py.get(), py.get(), MPFR_RNDN);
  }
  pl.ref_hi = ComplexValue{mpfr_get_d(px.get(), MPFR_RNDN), mpfr_get_d(py.get(), MPFR_RNDN)};
  {
    Mpfr t(prec);
    mpfr_sub_d(t.get(), px.get(), pl.ref_hi.re, MPFR_RNDN);
    pl.ref_lo.re = mpfr_get_d(t.get(), MPFR_RNDN);
    mpfr_sub_d(t.get(), py.get(), pl.ref_hi.im, MPFR_RNDN);
    pl.ref_lo.im = mpfr_get_d(t.get(), MPFR_RNDN);
  }
  if (pair_covers(job.formula) && options.allow_perturbation) {
    pl.method = DeepMethod::Pair;
    PairSkipping skipping;
    skipping.on = options.allow_skipping && !filter_traits(job.op.filter).reads_per_step;
    skipping.dc_max = julia ? 0 : largest_dc(pl);
    skipping.eps = options.skip_eps;
    pl.pair = build_pair_plan(job, px, py, spacing, pl.extended, abort, skipping, options.max_reference_bits);
    pl.skip = pl.pair->skip;
    const PairPlan& pp = *pl.pair;
    pl.aborted = pp.main.aborted || (pp.own_rebase && pp.rebase.aborted);
    pl.untrusted = !pl.aborted && (!pp.main.converged || (pp.own_rebase && !pp.rebase.converged));
    // A centre that escapes at once has no step to perturb: its few
    // passes are made in MPFR.
    if (!pl.aborted && (pp.main.size() < 2 || pp.target().size() < 2)) {
      pl.method = DeepMethod::Mpfr;
      pl.mpfr_prec = prec;
      pl.untrusted = false;
    }
    pl.lanes = options.allow_lanes && pl.method == DeepMethod::Pair && !pl.aborted && !pl.untrusted &&
               (pl.skip || !pl.filtered) && pair_lanes_cover(job, pp);
    return plan;
  }
  if (deep_power(job.formula) == 0) {
    pl.method = DeepMethod::Mpfr;
    pl.mpfr_prec = prec;
    return plan;
  }
  if (!julia) {
    // 0, C, C^p + C, ...: pixels start at index 1, rebase to 0.
    s.start_at_zero = true;
    s.parameter = true;
    mpfr_set(s.c_x.get(), px.get(), MPFR_RNDN);
    mpfr_set(s.c_y.get(), py.get(), MPFR_RNDN);
    pl.main = reference_of(s);
    pl.start_index = 1;
    pl.aborted = pl.main.aborted;
  } else {
    s.start_at_zero = false;
    s.parameter = false;
    mpfr_set(s.start_x.get(), px.get(), MPFR_RNDN);
    mpfr_set(s.start_y.get(), py.get(), MPFR_RNDN);
    if (job.julia_exact) {
      mpfr_set(s.c_x.get(), job.julia_x.get(), MPFR_RNDN);
      mpfr_set(s.c_y.get(), job.julia_y.get(), MPFR_RNDN);
    } else {
      mpfr_set_d(s.c_x.get(), job.julia.re, MPFR_RNDN);
      mpfr_set_d(s.c_y.get(), job.julia.im, MPFR_RNDN);
    }
    pl.main = reference_of(s);
    pl.start_index = 0;
    ReferenceRequest cs = s;
    cs.start_at_zero = true;
    pl.critical = reference_of(cs);
    pl.aborted = pl.main.aborted || pl.critical.aborted;
  }
  if (pl.aborted) return plan;
  pl.untrusted = !pl.main.converged || (julia && !pl.critical.converged);
  if (options.allow_skipping && !filter_traits(job.op.filter).reads_per_step) {
    // The largest |dc| of the picture (0 in a Julia frame).
    const double dc_max = julia ? 0 : largest_dc(pl);
    pl.skip = true;
    // Extended offsets keep linear maps (whose coefficients stay in range
    // when dc is far below the double range).
    const bool quadratic = options.skip_quadratic && !pl.extended;
    pl.main_bla = build_bla(pl.main, job.op.bailout, dc_max, options.skip_eps, quadratic);
    if (julia) pl.critical_bla = build_bla(pl.critical, job.op.bailout, dc_max, options.skip_eps, quadratic);
    pl.skip_below = std::max(pl.main_bla.max_r2, pl.critical_bla.max_r2);
    pl.back_below = pl.skip_below * kBackFactor;
  }
  // The lanes read both orbits through one index; every walk reads the
  // entry after the one it steps from, so each orbit needs two.
  pl.lanes = options.allow_lanes && (pl.skip || !pl.filtered) && pl.main.size() >= 2 &&
             (!julia || pl.critical.size() >= 2);
  if (pl.lanes && julia) {
    pl.julia_table = pl.main.packed;
    pl.julia_table.insert(pl.julia_table.end(), pl.critical.packed.begin(), pl.critical.packed.end());
  }
  pl.verified = options.verified && !pl.filtered;
  if (pl.verified && pl.skip) {
    add_moduli(pl.main_bla, pl.main);
    if (julia) add_moduli(pl.critical_bla, pl.critical);
  }
  pl.bound_scale = options.bound_scale;
  pl.skip_eps = options.skip_eps;
  pl.verify_bits = mpfr_route_precision(job);
  pl.verify_doublings = options.verify_doublings;
  pl.mpfr_recount = options.mpfr_recount;
  pl.two_double_recount = options.two_double_recount;
  return plan;
}

int compute_deep_pixel(const DeepPlan& plan, Orbit& o, int col, int row, DeepCounts* counts,
                       const std::atomic<bool>* abort) {
  if (!abort) abort = plan.abort;
  DeepCounts local;
  DeepCounts& k = counts ? *counts : local;
  bool done;
  if (plan.aborted || plan.untrusted) {
    done = false;
  } else if (plan.direct) {
    done = run_direct(plan, o, col, row);
  } else if (plan.method == DeepMethod::Mpfr) {
    const int v = mpfr_route_pixel(plan.job, plan.mpfr_prec, o, col, row, abort);
    if (v >= 0) k.steps += o.n_color - 3;
    return v;
  } else if (plan.method == DeepMethod::Pair) {
    done = run_pair(plan, o, col, row, nullptr, nullptr, k, abort);
  } else if (plan.skip) {
    // The hook reads nothing per step (filters 5, 15, 16 or none).
    NoDeepHook h;
    done = dispatch<true>(plan, o, col, row, h, k, abort);
  } else if (plan.filtered) {
    FilterHook h;
    done = dispatch<false>(plan, o, col, row, h, k, abort);
  } else {
    NoDeepHook h;
    done = dispatch<false>(plan, o, col, row, h, k, abort);
  }
  if (!done) return -1;
  return colour_of(plan, o);
}

bool run_deep_orbit(const DeepPlan& plan, Orbit& o, int col, int row, DeepHookFn hook, void* ctx,
                    DeepCounts* counts) {
  DeepCounts local;
  CallerHook h{hook, ctx};
  if (plan.aborted || plan.untrusted) return false;
  if (plan.direct) return run_direct(plan, o, col, row);
  if (plan.method == DeepMethod::Mpfr) return mpfr_route_pixel(plan.job, plan.mpfr_prec, o, col, row, plan.abort, hook, ctx) >= 0;
  if (plan.method == DeepMethod::Pair) return run_pair(plan, o, col, row, hook, ctx, counts ? *counts : local, plan.abort);
  return dispatch<false>(plan, o, col, row, h, counts ? *counts : local, plan.abort);
}

int compute_deep_pixels(const DeepPlan& plan, const int* cols, const int* rows, int count, unsigned char* out,
                        DeepCounts* counts, const std::atomic<bool>* abort, bool* uncertain) {
  if (uncertain) std::fill(uncertain, uncertain + count, false);
  DeepCounts local;
  DeepCounts& k = counts ? *counts : local;
  if (!abort) abort = plan.abort;
  if (plan.untrusted) {
    std::fill(out, out + count, static_cast<unsigned char>(255));
    return 0;
  }
  if (plan.lanes && count > 0 && plan.method == DeepMethod::Pair) return pair_batch(plan, cols, rows, count, out, k, abort);
  if (plan.lanes && count > 0)
    return plan.skip ? lanes_batch_of<true>(plan, cols, rows, count, out, k, abort, uncertain)
                     : lanes_batch_of<false>(plan, cols, rows, count, out, k, abort, uncertain);
  Orbit o;
  int done = 0;
  for (int i = 0; i < count; ++i) {
    doubt_out = uncertain ? uncertain + i : nullptr;
    const int v = done == i ? compute_deep_pixel(plan, o, cols[i], rows[i], &k, abort) : -1;
    doubt_out = nullptr;
    out[i] = v < 0 ? 255 : static_cast<unsigned char>(v);
    done += v >= 0;
  }
  return done;
}

ComplexValue deep_pixel_constant(const DeepPlan& plan, int col, int row) {
  if (plan.method == DeepMethod::Power) {
    if (plan.job.op.jul != 0) return plan.job.julia;
    if (plan.direct) return direct_point(plan, col, row);
    PixelRun r;
    start_run(plan, col, row, r);
    return r.point;
  }
  // The other formulas' entries may turn c: the constant they leave.
  Orbit o;
  if (plan.direct) {
    start_orbit(plan, o, direct_point(plan, col, row));
  } else {
    PixelRun r;
    start_run(plan, col, row, r);
    start_orbit(plan, o, r.point);
  }
  with_formula_types(plan.job.formula, [&](auto f, auto) { decltype(f)::entry(o, plan.job.op); });
  return o.c;
}

bool two_double_recounts(const DeepPlan& plan, const int* cols, const int* rows, int count, bool lanes,
                         VerifiedCount* out) {
  if (plan.method != DeepMethod::Power || !two_double_applies(plan) || (lanes && !plan.lanes)) return false;
  if (!lanes) {
    for (int i = 0; i < count; ++i)
      out[i] = with_power(plan.power, [&](auto p) {
        return two_double_recount<decltype(p)::value>(plan, cols[i], rows[i], nullptr);
      });
    return true;
  }
  std::vector<RecountWalk> walks;
  for (int i = 0; i < count; ++i) walks.push_back(recount_start(plan, cols[i], rows[i], 2 * (plan.power + 1)));
  std::vector<RecountResult> res(static_cast<size_t>(count));
  if (!recount_on_lanes(recount_job(plan, nullptr), walks.data(), count, res.data())) return false;
  for (int i = 0; i < count; ++i) {
    out[i].n_color = static_cast<int>(res[static_cast<size_t>(i)].n_color);
    out[i].z = res[static_cast<size_t>(i)].z;
    out[i].certain = res[static_cast<size_t>(i)].certain;
    out[i].bound = res[static_cast<size_t>(i)].bound;
    out[i].bits = 106;
  }
  return true;
}

long long render_deep_picture(const DeepPlan& plan, unsigned char* const* lines, int threads, DeepCounts* counts) {
  if (threads <= 0) threads = default_thread_count();
  std::atomic<int> next_row{0};
  // Rows go to the workers up to a few at a time (a batch that large fills
  // the recount's vector lanes with the few pixels in doubt it has), fewer
  // towards the end, so that the workers finish together.
  const int w = plan.job.maxcol, h = plan.job.maxrow;
  const int most = std::max(1, 2560 / std::max(1, w));
  auto take_rows = [&](int& n) {
    int at = next_row.load();
    do {
      n = std::clamp((h - at) / (4 * threads), 1, most);
    } while (at < h && !next_row.compare_exchange_weak(at, at + n));
    return at;
  };
  std::atomic<long long> steps{0}, skipped{0}, rebases{0}, lane_passes{0}, recomputed{0}, uncertain{0},
      mpfr_recounted{0}, recount_steps{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    DeepCounts k;
    std::vector<int> cols, rows;
    std::vector<unsigned char> out;
    for (;;) {
      int n = 0;
      const int row = take_rows(n);
      if (row >= h || stopped) break;
      cols.resize(static_cast<size_t>(n) * w);
      rows.resize(cols.size());
      out.resize(cols.size());
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < w; ++c) {
          cols[static_cast<size_t>(r) * w + c] = c;
          rows[static_cast<size_t>(r) * w + c] = row + r;
        }
      const int count = n * w;
      const bool all = compute_deep_pixels(plan, cols.data(), rows.data(), count, out.data(), &k) == count;
      for (int r = 0; r < n; ++r)
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(r) * w, out.begin() + static_cast<std::ptrdiff_t>(r + 1) * w,
                  lines[row + r]);
      if (!all) {
        stopped = true;
        break;
      }
    }
    steps += k.steps;
    skipped += k.skipped;
    rebases += k.rebases;
    lane_passes += k.lane_passes;
    recomputed += k.recomputed;
    mpfr_recounted += k.mpfr_recounted;
    recount_steps += k.recount_steps;
    uncertain += k.uncertain;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (counts) {
    counts->steps = steps;
    counts->skipped = skipped;
    counts->rebases = rebases;
    counts->lane_passes = lane_passes;
    counts->recomputed = recomputed;
    counts->mpfr_recounted = mpfr_recounted;
    counts->recount_steps = recount_steps;
    counts->uncertain = uncertain;
  }
  return stopped ? -1 : steps.load();
}

}  // namespace deep
