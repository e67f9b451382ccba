#include "engine/deep/deep_render.h"

#include <thread>
#include <vector>

#include "explorer/core/render.h"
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

enum class WalkEnd { Done, Switch, Aborted };

inline bool aborted(const DeepPlan& plan, int n) {
  return (n & (kAbortEvery - 1)) == 0 && plan.abort && plan.abort->load(std::memory_order_relaxed);
}

inline ComplexValue round_sum(const ReferenceOrbit& r, int i, ComplexValue dz) {
  const ComplexValue h = r.hi[i], l = r.lo[i];
  return ComplexValue{h.re + (l.re + dz.re), h.im + (l.im + dz.im)};
}

// The passes on double offsets.
template <int P, class Hook>
WalkEnd walk_double(const DeepPlan& plan, Orbit& o, Walk& w, ComplexValue& dz_io, ComplexValue dc, Hook& hook,
                    bool may_switch, DeepCounts& counts) {
  constexpr bool kHookBefore = P == 2;
  const OrbitParams& p = plan.job.op;
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const ReferenceOrbit* rb = &plan.rebase_target();
  const ReferenceOrbit* ref = w.ref;
  int idx = w.idx, n = w.n;
  ComplexValue z = w.z, dz = dz_io;
  WalkEnd end = WalkEnd::Done;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < maxit)) break;
    if (!(sum_sqrs(z) < bail)) break;
    if constexpr (kHookBefore) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    // Rebase: nearer the reference's start (0) than the reference, or at
    // its last value. z is unchanged by it.
    const double dn = sum_sqrs(dz);
    if (sum_sqrs(z) < dn || idx + 1 == ref->size()) {
      dz = z;
      ref = rb;
      idx = 0;
      counts.rebases++;
    }
    const ComplexValue* a = &ref->coef[static_cast<size_t>(idx) * (P - 1)];
    ComplexValue acc = a[P - 2] + dz;
    for (int j = P - 3; j >= 0; --j) acc = a[j] + acc * dz;
    dz = acc * dz + dc;
    ++idx;
    z = round_sum(*ref, idx, dz);
    if constexpr (!kHookBefore) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    if (may_switch && std::fabs(dz.re) < kDownToExtended && std::fabs(dz.im) < kDownToExtended &&
        !(dz.re == 0 && dz.im == 0)) {
      end = WalkEnd::Switch;
      break;
    }
    if (aborted(plan, n)) {
      end = WalkEnd::Aborted;
      break;
    }
  }
  w.ref = ref;
  w.idx = idx;
  w.n = n;
  w.z = z;
  dz_io = dz;
  return end;
}

// The same passes on offsets with extended exponents.
template <int P, class Hook>
WalkEnd walk_extended(const DeepPlan& plan, Orbit& o, Walk& w, FloatExpComplex& dz_io, const FloatExpComplex& dc,
                      Hook& hook, DeepCounts& counts) {
  constexpr bool kHookBefore = P == 2;
  const OrbitParams& p = plan.job.op;
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const ReferenceOrbit* rb = &plan.rebase_target();
  const ReferenceOrbit* ref = w.ref;
  int idx = w.idx, n = w.n;
  ComplexValue z = w.z;
  FloatExpComplex dz = dz_io;
  WalkEnd end = WalkEnd::Done;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < maxit)) break;
    if (!(sum_sqrs(z) < bail)) break;
    if constexpr (kHookBefore) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    // |Z + dz| < |dz| cannot hold while z is well inside the double range
    // and dz far below it.
    const bool last = idx + 1 == ref->size();
    if (last || !(sum_sqrs(z) > 0x1p-900 && dz.e < -500)) {
      const FloatExpComplex full = ref->zx[idx] + dz;
      if (last || full.norm() < dz.norm()) {
        dz = full;
        ref = rb;
        idx = 0;
        counts.rebases++;
      }
    }
    const FloatExpComplex* a = &ref->coefx[static_cast<size_t>(idx) * (P - 1)];
    FloatExpComplex acc = a[P - 2] + dz;
    for (int j = P - 3; j >= 0; --j) acc = a[j] + acc * dz;
    dz = acc * dz + dc;
    ++idx;
    z = round_sum(*ref, idx, dz.to_complex());
    if constexpr (!kHookBefore) {
      o.z = z;
      o.n_color = n;
      hook(o, p);
    }
    if (dz.e > kUpToDouble) {
      end = WalkEnd::Switch;
      break;
    }
    if (aborted(plan, n)) {
      end = WalkEnd::Aborted;
      break;
    }
  }
  w.ref = ref;
  w.idx = idx;
  w.n = n;
  w.z = z;
  dz_io = dz;
  return end;
}

// The pixel's offset from the reference point, in the variable that
// differs (c in the parameter plane, the start value in a Julia frame).
FloatExpComplex pixel_offset(const DeepPlan& plan, int col, int row) {
  const DeepJob& j = plan.job;
  const FloatExp dx = FloatExp::from_double(col - (j.maxcol - 1) / 2.0) * j.spacing_x;
  const FloatExp dy = FloatExp::from_double(row - (j.maxrow - 1) / 2.0) * j.spacing_y;
  const FloatExpComplex dw = FloatExpComplex::from(dx, dy);
  if (j.bInvert == 0) return dw;
  // 1/(W0 + dw) - 1/W0 = -dw / (W0 (W0 + dw)), without cancellation.
  const FloatExpComplex den = plan.centre_x * (plan.centre_x + dw);
  return -(dw * reciprocal(den));
}

template <int P, class Hook>
bool run_pixel(const DeepPlan& plan, Orbit& o, int col, int row, Hook& hook, DeepCounts& counts) {
  const DeepJob& j = plan.job;
  const OrbitParams& p = j.op;
  const FloatExpComplex off = pixel_offset(plan, col, row);
  const ComplexValue offd = off.to_complex();
  const ComplexValue point{plan.ref_hi.re + (plan.ref_lo.re + offd.re), plan.ref_hi.im + (plan.ref_lo.im + offd.im)};
  o.z = point;
  o.c = p.jul == 0 ? point : j.julia;
  o.n_color = 2;
  if (plan.filtered) {
    reset_filter_state(o, p);
  } else {
    o.n_color_z = 0;
  }
  Walk w{&plan.main, plan.start_index, 2, point};
  const FloatExpComplex dcx = p.jul == 0 ? off : FloatExpComplex();
  bool ext = plan.extended && off.e < kUpToDouble;
  FloatExpComplex dzx = off;
  ComplexValue dz = offd, dc = dcx.to_complex();
  for (;;) {
    WalkEnd end;
    if (ext) {
      end = walk_extended<P>(plan, o, w, dzx, dcx, hook, counts);
      if (end == WalkEnd::Switch) {
        dz = dzx.to_complex();
        ext = false;
      }
    } else {
      end = walk_double<P>(plan, o, w, dz, dc, hook, plan.extended, counts);
      if (end == WalkEnd::Switch) {
        dzx = FloatExpComplex::from(dz);
        ext = true;
      }
    }
    if (end == WalkEnd::Aborted) return false;
    if (end == WalkEnd::Done) break;
  }
  o.z = w.z;
  o.n_color = w.n;
  counts.steps += w.n - 3;
  return true;
}

// The pixels of a plan near the inversion's pole: points so far out that
// doubles hold them as well as anything; the double formula runs on them.
bool run_direct(const DeepPlan& plan, Orbit& o, int col, int row) {
  const DeepJob& j = plan.job;
  const FloatExp dx = FloatExp::from_double(col - (j.maxcol - 1) / 2.0) * j.spacing_x;
  const FloatExp dy = FloatExp::from_double(row - (j.maxrow - 1) / 2.0) * j.spacing_y;
  const FloatExpComplex w = plan.centre_x + FloatExpComplex::from(dx, dy);
  const ComplexValue point = reciprocal(w).to_complex();
  o.z = point;
  o.c = j.op.jul == 0 ? point : j.julia;
  o.n_color = 2;
  if (plan.filtered) {
    reset_filter_state(o, j.op);
  } else {
    o.n_color_z = 0;
  }
  run_formula(j.formula, o, j.op);
  return true;
}

template <class Hook>
bool dispatch(const DeepPlan& plan, Orbit& o, int col, int row, Hook& hook, DeepCounts& counts) {
  switch (plan.power) {
    case 2: return run_pixel<2>(plan, o, col, row, hook, counts);
    case 3: return run_pixel<3>(plan, o, col, row, hook, counts);
    case 4: return run_pixel<4>(plan, o, col, row, hook, counts);
    case 5: return run_pixel<5>(plan, o, col, row, hook, counts);
    default: return run_pixel<6>(plan, o, col, row, hook, counts);
  }
}

struct NoDeepHook {
  void operator()(Orbit&, const OrbitParams&) const {}
};
struct FilterHook {
  void operator()(Orbit& o, const OrbitParams& p) const { Do_Filter(o, p); }
};
struct CallerHook {
  DeepHookFn fn;
  void* ctx;
  void operator()(Orbit& o, const OrbitParams& p) const { fn(o, p, ctx); }
};

ReferenceSpec base_spec(const DeepJob& job, int power, bool extended, long prec) {
  ReferenceSpec s;
  s.power = power;
  s.bailout = job.op.bailout;
  // Enough values for maxit - 2 steps from either start.
  s.max_entries = std::max(2, job.op.maxit + 1);
  s.extended = extended;
  s.start_x = Mpfr(prec);
  s.start_y = Mpfr(prec);
  s.c_x = Mpfr(prec);
  s.c_y = Mpfr(prec);
  return s;
}

}  // namespace

std::shared_ptr<const DeepPlan> prepare_deep(const DeepJob& job, const std::atomic<bool>* abort) {
  auto plan = std::make_shared<DeepPlan>();
  DeepPlan& pl = *plan;
  pl.job = job;
  pl.abort = abort;
  pl.power = deep_power(job.formula);
  if (pl.power == 0) pl.power = 2;
  pl.filtered = job.op.filter != 0;
  pl.centre_x = FloatExpComplex::from(to_floatexp(job.centre_x.get()), to_floatexp(job.centre_y.get()));
  const bool julia = job.op.jul != 0;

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
  ReferenceSpec s = base_spec(job, pl.power, pl.extended, prec);
  s.scale = spacing;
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
  if (!julia) {
    // 0, C, C^p + C, ...: pixels start at index 1, rebase to 0.
    s.start_at_zero = true;
    s.parameter = true;
    mpfr_set(s.c_x.get(), px.get(), MPFR_RNDN);
    mpfr_set(s.c_y.get(), py.get(), MPFR_RNDN);
    pl.main = build_reference(s);
    pl.start_index = 1;
  } else {
    s.start_at_zero = false;
    s.parameter = false;
    mpfr_set(s.start_x.get(), px.get(), MPFR_RNDN);
    mpfr_set(s.start_y.get(), py.get(), MPFR_RNDN);
    mpfr_set_d(s.c_x.get(), job.julia.re, MPFR_RNDN);
    mpfr_set_d(s.c_y.get(), job.julia.im, MPFR_RNDN);
    pl.main = build_reference(s);
    pl.start_index = 0;
    ReferenceSpec cs = s;
    cs.start_at_zero = true;
    pl.critical = build_reference(cs);
  }
  return plan;
}

int compute_deep_pixel(const DeepPlan& plan, Orbit& o, int col, int row, DeepCounts* counts) {
  DeepCounts local;
  DeepCounts& k = counts ? *counts : local;
  bool done;
  if (plan.direct) {
    done = run_direct(plan, o, col, row);
  } else if (plan.filtered) {
    FilterHook h;
    done = dispatch(plan, o, col, row, h, k);
  } else {
    NoDeepHook h;
    done = dispatch(plan, o, col, row, h, k);
  }
  if (!done) return -1;
  if (plan.filtered) Filter_Complete(o, plan.job.op);
  return fold_colour(o.n_color, o.n_color_z);
}

bool run_deep_orbit(const DeepPlan& plan, Orbit& o, int col, int row, DeepHookFn hook, void* ctx,
                    DeepCounts* counts) {
  DeepCounts local;
  CallerHook h{hook, ctx};
  if (plan.direct) return run_direct(plan, o, col, row);
  return dispatch(plan, o, col, row, h, counts ? *counts : local);
}

long long render_deep_picture(const DeepPlan& plan, unsigned char* const* lines, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<int> next_row{0};
  std::atomic<long long> steps{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    Orbit o;
    DeepCounts k;
    for (;;) {
      const int row = next_row.fetch_add(1);
      if (row >= plan.job.maxrow) break;
      for (int col = 0; col < plan.job.maxcol; ++col) {
        const int v = compute_deep_pixel(plan, o, col, row, &k);
        if (v < 0) {
          stopped = true;
          break;
        }
        lines[row][col] = static_cast<unsigned char>(v);
      }
      if (stopped) break;
    }
    steps += k.steps;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return stopped ? -1 : steps.load();
}

}  // namespace deep
