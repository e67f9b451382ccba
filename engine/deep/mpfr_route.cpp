/*
 * Iterates one pixel in MPFR from its position in the view to its colour index. The pixel's z and
 * c are built at the caller's precision, the formula's entry and steps run on them, and after each
 * step the hook or filter, if there is one, sees z rounded to doubles. The record and the MPFR
 * variables are separate states, brought together at the start, at each observed step and at a
 * completed end.
 */
#include "engine/deep/mpfr_route.h"

#include <algorithm>

#include "engine/deep/formula_types.h"
#include "engine/deep/mp_complex.h"
#include "engine/deep/reference.h"
#include "filters/filters.h"
#include "fractal/render_job.h"

namespace deep {

namespace {

// A step in MPFR costs about a microsecond at a few hundred bits: the flag
// is looked at often enough to stop well within 20 ms.
constexpr int kAbortSteps = 16;

// The product is rounded at the precision of out before the centre is added, so out must already
// carry the working precision.
void put_offset(mpfr_ptr out, mpfr_srcptr centre, double k, FloatExp spacing) {
  Mpfr t(mpfr_get_prec(out));
  set_floatexp(t.get(), spacing);
  mpfr_mul_d(t.get(), t.get(), k, MPFR_RNDN);
  mpfr_add(out, centre, t.get(), MPFR_RNDN);
}

// The orbit's variables rounded into the record, as the double loops leave them.
void round_into(const MpOrbit& m, Orbit& o) {
  o.z = m.z.to_complex();
  o.z1 = m.z1.to_complex();
  o.z2 = m.z2.to_complex();
  o.z3 = m.z3.to_complex();
  o.z4 = m.z4.to_complex();
  o.z5 = m.z5.to_complex();
  o.z8 = m.z8.to_complex();
  o.z12 = m.z12.to_complex();
  o.zd = m.zd.to_complex();
  o.c = m.c.to_complex();
  o.c1 = m.c1.to_complex();
  o.d = m.d;
  o.n_color = m.n_color;
}

template <class F, class Step>
bool iterate(MpOrbit& m, Orbit& o, const OrbitParams& p, const std::atomic<bool>* abort, MpfrHookFn hook,
             void* ctx) {
  F::entry(m, p);
  const auto k = F::consts(m);
  // Read after the entry, which may have changed c; the per-step callback refreshes only z and
  // n_color.
  o.c = m.c.to_complex();
  bool stopped = false;
  int since = 0;
  auto step = [&](MpOrbit& s) {
    Step::template step<MpNum>(s, k.k);
    if (++since == kAbortSteps) {
      since = 0;
      if (abort && abort->load(std::memory_order_relaxed)) {
        stopped = true;
        s.n_color = p.maxit + 1;  // the loop's next test ends it
      }
    }
  };
  const bool filtered = p.filter != 0;
  auto on_step = [&](MpOrbit& s, const OrbitParams& q) {
    // With neither filter nor hook the conversion to doubles is skipped; after a stop the forced
    // n_color must not reach the hook.
    if (stopped || (!filtered && !hook)) return;
    o.z = s.z.to_complex();
    o.n_color = s.n_color;
    if (hook)
      hook(o, q, ctx);
    else
      Do_Filter(o, q);
  };
  OrbitParams q = p;
  q.abort = abort;
  const bool aborted = F::kShape == Shape::Escape ? escape_passes(m, q, step, on_step)
                                                  : convergence_passes(m, q, step, on_step);
  if (aborted || stopped) return false;
  // The hook's accumulators stay; the orbit's variables are the MPFR ones.
  round_into(m, o);
  return true;
}

}  // namespace

bool mpfr_route_covers(int formula) { return formula >= 2 && formula < 36; }

long mpfr_route_precision(const DeepJob& job) {
  // A zero spacing on one axis gives way to the other axis's.
  FloatExp spacing = job.spacing_x.m == 0 ? job.spacing_y
                     : job.spacing_y.m == 0 ? job.spacing_x
                     : (job.spacing_x < job.spacing_y ? job.spacing_x : job.spacing_y);
  if (spacing.m < 0) spacing = -spacing;
  return std::max<long>(mpfr_get_prec(job.centre_x.get()), mpfr_get_prec(job.centre_y.get())) +
         initial_precision(spacing);
}

int mpfr_route_pixel(const DeepJob& job, long prec, Orbit& o, int col, int row, const std::atomic<bool>* abort,
                     MpfrHookFn hook, void* ctx) {
  // Must come before the orbit is declared: its numbers take their precision when made and keep it
  // on assignment.
  MpPrecision scope(prec);
  const OrbitParams& p = job.op;
  MpOrbit m;
  // Offsets count from the middle of the image: with maxcol 4, columns 0 to 3 give -1.5, -0.5, 0.5
  // and 1.5 spacings.
  put_offset(m.z.re.get(), job.centre_x.get(), col - (job.maxcol - 1) / 2.0, job.spacing_x);
  put_offset(m.z.im.get(), job.centre_y.get(), row - (job.maxrow - 1) / 2.0, job.spacing_y);
  if (job.bInvert != 0) m.z = MpC(ComplexValue{1, 0}) / m.z;
  if (p.jul == 0) {
    m.c = m.z;
  } else if (job.julia_exact) {
    m.c = MpC(MpReal(job.julia_x.get()), MpReal(job.julia_y.get()));
  } else {
    m.c = MpC(job.julia);
  }
  // The record as the renderer sets it up before the formula.
  o = Orbit{};
  o.z = m.z.to_complex();
  o.c = m.c.to_complex();
  o.n_color = 2;
  if (p.filter != 0) reset_filter_state(o, p);
  // Follows the filter reset, so that a z1 set there enters the MPFR orbit.
  m.z1 = MpC(o.z1);
  bool done = false;
  const bool known = with_formula_types(job.formula, [&](auto f, auto s) {
    done = iterate<decltype(f), decltype(s)>(m, o, p, abort, hook, ctx);
  });
  if (!known) {
    run_formula(job.formula, o, p);
    done = !o.aborted;
  }
  if (!done) return -1;
  if (p.filter != 0) Filter_Complete(o, p);
  return fold_colour(o.n_color, o.n_color_z);
}

}  // namespace deep
