/*
 * Turns a fractal state into a render job for views past doubles, and computes that job's pixels
 * singly or in batches. attach_deep picks the route, builds the job in MPFR and extended
 * exponents, and for the two-double route rounds it down to pairs of doubles. Pixels on that route
 * need only this rounded job; on the others they share one plan, which the first pixel to ask for
 * it builds under a once flag. In both pixel functions the value 255 marks a pixel that was not
 * finished, so callers see an abort rather than a colour.
 */
#include "engine/deep/deep_attach.h"
#include "engine/deep/thread_scratch.h"

#include <cmath>
#include <vector>

#include "engine/lanes/lanes.h"

#include "fractal/deep_state.h"
#include "fractal/render_job.h"

namespace {

deep::Mpfr to_mpfr(const BigFloat& b) {
  deep::Mpfr m(b.prec());
  // The target has the source's own precision, so this copy rounds nothing away.
  mpfr_set(m.get(), b.get(), MPFR_RNDN);
  return m;
}

deep::FloatExp to_floatexp(const ScaledDouble& v) { return deep::FloatExp(v.m, v.e); }

// ext / (n - 1): the plane step of an axis of n pixels (0 for one pixel).
deep::FloatExp step_of(const ScaledDouble& ext, int n) {
  if (n <= 1) return deep::FloatExp();
  // The extent keeps its extended exponent and only the factor is a plain double: 5 pixels give
  // extent * 0.25, four steps between five columns.
  return to_floatexp(ext) * deep::FloatExp::from_double(1.0 / (n - 1.0));
}

}  // namespace

deep::DeepJob make_deep_job(const FractalState& s, const OrbitParams& op) {
  deep::DeepJob j;
  const DeepRect& v = s.deep.view;
  j.formula = s.formula;
  j.maxcol = s.maxcol;
  j.maxrow = s.maxrow;
  j.op = op;
  j.bInvert = s.bInvert;
  j.spacing_x = step_of(v.w, s.maxcol);
  j.spacing_y = step_of(v.h, s.maxrow);
  // A single column (row) lies on minx (miny), as in the double renderer.
  const mpfr_prec_t px = v.cx.prec() + 64, py = v.cy.prec() + 64;
  // With one column the pixel's offset from the centre is zero, so the centre itself has to be
  // moved half a width to the left.
  j.centre_x = s.maxcol > 1 ? to_mpfr(v.cx) : to_mpfr(offset_by(v.cx, v.w, -1, 2, px));
  j.centre_y = s.maxrow > 1 ? to_mpfr(v.cy) : to_mpfr(offset_by(v.cy, v.h, -1, 2, py));
  if (s.jul != 0) {
    if (s.jul_save == 0) {
      // (CRMID_JUL, CIMID_JUL), the deep view's own where it holds them.
      BigFloat x = s.deep.jul_x, y = s.deep.jul_y;
      // The view's precise constant counts only while it rounds to the state's doubles; once those
      // differ, the doubles win and are widened instead.
      if (!(x.to_double() == s.CRMID_JUL && y.to_double() == s.CIMID_JUL)) {
        x = big_from_double(s.CRMID_JUL);
        y = big_from_double(s.CIMID_JUL);
      }
      ComplexValue c{s.CRMID_JUL, s.CIMID_JUL};
      if (s.bInvert != 0) {
        // The inverse is made twice, in doubles for the pixels' c and at 64 extra bits for the
        // precise pair, as (x/q, -y/q) with q = x^2 + y^2. For 3 + 4i, q is 25 and the result 0.12
        // - 0.16i.
        c = reciprocal(c);
        const mpfr_prec_t p = std::max(x.prec(), y.prec()) + 64;
        BigFloat q(p), t(p), rx(p), ry(p);
        mpfr_sqr(q.get(), x.get(), MPFR_RNDN);
        mpfr_sqr(t.get(), y.get(), MPFR_RNDN);
        mpfr_add(q.get(), q.get(), t.get(), MPFR_RNDN);
        mpfr_div(rx.get(), x.get(), q.get(), MPFR_RNDN);
        mpfr_div(ry.get(), y.get(), q.get(), MPFR_RNDN);
        mpfr_neg(ry.get(), ry.get(), MPFR_RNDN);
        x = rx;
        y = ry;
      }
      j.julia = c;
      j.julia_exact = true;
      j.julia_x = to_mpfr(x);
      j.julia_y = to_mpfr(y);
    } else {
      // A carried constant exists only in doubles, so julia_exact stays false and julia_x and
      // julia_y are not to be read.
      j.julia = s.c;
    }
  }
  return j;
}

namespace {

TwoDouble two_double_of(mpfr_srcptr x) {
  const double hi = mpfr_get_d(x, MPFR_RNDN);
  // An infinite hi would make the remainder below infinite or NaN, so it is returned alone.
  if (!std::isfinite(hi)) return TwoDouble(hi);
  deep::Mpfr r(mpfr_get_prec(x) + 64);
  // What hi misses is taken in MPFR before it is rounded to the low double; subtracting in doubles
  // would find nothing.
  mpfr_sub_d(r.get(), x, hi, MPFR_RNDN);
  return TwoDouble(hi, mpfr_get_d(r.get(), MPFR_RNDN));
}

}  // namespace

DeepTally& deep_tally() {
  thread_local DeepTally t;
  return t;
}

TwoDoubleJob make_two_double_job(const deep::DeepJob& j) {
  TwoDoubleJob t;
  t.formula = j.formula;
  t.filtered = j.op.filter != 0;
  t.maxcol = j.maxcol;
  t.maxrow = j.maxrow;
  t.centre_x = two_double_of(j.centre_x.get());
  t.centre_y = two_double_of(j.centre_y.get());
  t.step_x = j.spacing_x.to_double();
  t.step_y = j.spacing_y.to_double();
  t.bInvert = j.bInvert;
  t.julia = j.julia_exact ? TwoDoubleComplex{two_double_of(j.julia_x.get()), two_double_of(j.julia_y.get())}
                          : TwoDoubleComplex{j.julia};
  t.op = j.op;
  return t;
}

namespace {

// The job's plan, made by the first pixel that needs it.
const deep::DeepPlan& plan_of(const RenderJob& job) {
  DeepRun& run = *job.deep;
  // The render's own flag: the reference and the walks stop on it.
  const std::atomic<bool>* abort = job.op.abort;
  // Threads that arrive during the build wait here, and afterwards read the plan without a lock.
  // Whatever the options take from run must therefore be set before the first pixel.
  std::call_once(run.once, [&] {
    deep::DeepOptions opt;
    opt.flag_for_build_only = true;
    opt.references = run.references.get();
    opt.verified = run.verified;
    opt.mpfr_only = run.route == Route::Mpfr;
    run.plan = deep::prepare_deep(run.job, abort, opt);
  });
  return *run.plan;
}

}  // namespace

int deep_pixel(const RenderJob& job, Orbit& o, int col, int row) {
  if (job.deep->route == Route::TwoDouble) {
    const TwoDoubleJob& t = job.deep->two_double;
    const PixelPos p{col, row};
    // Preset to the unfinished mark, so a computation that stops before writing is reported as
    // aborted.
    unsigned char v = 255;
    two_double_compute(t, &p, 1, &v, job.op.abort);
    if (v == 255) return kAbortedPixel;
    o.c = two_double_constant(t, col, row);
    return v;
  }
  deep::DeepCounts k;
  const int v = deep::compute_deep_pixel(plan_of(job), o, col, row, &k, job.op.abort);
  job.deep->add(k);
  return v;
}

namespace {

Route state_route(const FractalState& s) {
  return asked_route(choose_route(s.deep.view, s.WIDTH_BM, s.HEIGTH_BM, s.formula, s.jul, s.bInvert), s.deep_mpfr);
}

}  // namespace

bool renders_deep(const FractalState& s) {
  const Route r = state_route(s);
  // Route::Mpfr counts as deep too: it takes the plan's path, with mpfr_only set.
  return r == Route::Perturbation || r == Route::TwoDouble || r == Route::Mpfr;
}

void attach_deep(const FractalState& s, RenderJob& job) {
  if (!renders_deep(s)) return;
  auto run = std::make_shared<DeepRun>();
  run->route = state_route(s);
  run->job = make_deep_job(s, job.op);
  run->verified = s.deep_verified;
  // Reads run->job, so it has to follow make_deep_job.
  if (run->route == Route::TwoDouble) run->two_double = make_two_double_job(run->job);
  job.deep = std::move(run);
  job.deep_pixel = deep_pixel;
  // The double formula is not used (and no vector lane takes the job).
  job.fn = nullptr;
}

int deep_pixels(const RenderJob& job, const PixelPos* px, int n, unsigned char* out, ComplexValue& c_last) {
  if (job.deep->route == Route::TwoDouble) {
    const TwoDoubleJob& t = job.deep->two_double;
    thread_local std::vector<unsigned char> got;
    got.resize(static_cast<size_t>(n));
    two_double_compute(t, px, n, got.data(), job.op.abort);
    int done = 0;
    // Stops at the first unfinished pixel, even if later ones are done: 7, 9, 255, 4 gives 2, and
    // the 4 is dropped.
    while (done < n && got[static_cast<size_t>(done)] != 255) {
      out[done] = got[static_cast<size_t>(done)];
      ++done;
    }
    // With nothing done, c_last keeps the caller's value.
    if (done > 0) c_last = two_double_constant(t, px[done - 1].col, px[done - 1].row);
    return done;
  }
  const deep::DeepPlan& plan = plan_of(job);
  // Pixels finish out of order; only the done prefix is written to out.
  struct Buffers {
    std::vector<int> cols, rows;
    std::vector<unsigned char> got;
  };
  Buffers& b = thread_scratch<Buffers>();
  std::vector<int>& cols = b.cols;
  std::vector<int>& rows = b.rows;
  std::vector<unsigned char>& got = b.got;
  cols.resize(static_cast<size_t>(n));
  rows.resize(static_cast<size_t>(n));
  got.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cols[static_cast<size_t>(i)] = px[i].col;
    rows[static_cast<size_t>(i)] = px[i].row;
  }
  deep::DeepCounts k;
  deep::compute_deep_pixels(plan, cols.data(), rows.data(), n, got.data(), &k, job.op.abort);
  // Counts are added for the whole batch, including pixels finished beyond the prefix that is
  // returned.
  job.deep->add(k);
  int done = 0;
  while (done < n && got[static_cast<size_t>(done)] != 255) {
    out[done] = got[static_cast<size_t>(done)];
    ++done;
  }
  if (done > 0) c_last = deep::deep_pixel_constant(plan, px[done - 1].col, px[done - 1].row);
  return done;
}

bool deep_batches_carried(const RenderJob& job) { return job.deep && job.deep->route == Route::TwoDouble; }

bool deep_pixel_constant_of(const RenderJob& job, int col, int row, ComplexValue& c) {
  // On false, c is left untouched.
  if (!job.deep || job.deep->route != Route::TwoDouble) return false;
  c = two_double_constant(job.deep->two_double, col, row);
  return true;
}
