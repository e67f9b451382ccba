// The two-double route's dispatcher: the pixels' set-up, formula 00 (no
// orbit: its pattern straight from c), and the lanes of the target Highway
// picks for this CPU.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the path must
// stay this file's own.
#define HWY_TARGET_INCLUDE "engine/lanes/two_double.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/two_double.h"
#include "engine/lanes/lane_formulas.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {

// The signature has to match the definition in two_double_group-inl.h, since the dispatcher below
// calls these per-target functions by declaration alone.
#define KELVO_DD_DECLARE_RUN(G, NV)                                                                \
  int RunTwoDouble##G(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,    \
                      const std::atomic<bool>* abort, long long* steps_made);
KELVO_LANE_GROUPS(KELVO_DD_DECLARE_RUN)
#undef KELVO_DD_DECLARE_RUN

int RunTwoDouble(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                 const std::atomic<bool>* abort, long long* steps_made) {
  switch (job.formula) {
#define KELVO_DD_RUN_CASE(N, NN, G) \
  case N:                           \
    return RunTwoDouble##G(job, px, n, out, abort, steps_made);
    KELVO_LANE_FORMULAS(KELVO_DD_RUN_CASE)
#undef KELVO_DD_RUN_CASE
    default: break;
  }
  return 0;
}

// HWY_TARGET changes with each target's pass, so every compiled copy returns its own name.
const char* TwoDoubleUnit() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "filters/filters.h"
#include "formulas/formula_defs.h"
#include "fractal/render_job.h"

namespace kelvo {
// Builds the table of per-target pointers that HWY_DYNAMIC_DISPATCH reads; it sits under HWY_ONCE
// so that the table is defined a single time.
HWY_EXPORT(RunTwoDouble);
HWY_EXPORT(TwoDoubleUnit);
}  // namespace kelvo

bool two_double_covers(int formula) { return formula == 0 || has_lanes(formula); }

void two_double_start(const TwoDoubleJob& job, int col, int row, TwoDoubleComplex& z, TwoDoubleComplex& c) {
  using two_double::two_prod;
  // Offsets from the middle of the frame: maxcol 5 gives -2 to 2, maxcol 4 gives -1.5 to 1.5.
  // two_prod then keeps the rounding error of offset times step, which a plain product would lose.
  const double kx = col - (job.maxcol - 1) / 2.0, ky = row - (job.maxrow - 1) / 2.0;
  z = TwoDoubleComplex{job.centre_x + two_prod(kx, job.step_x), job.centre_y + two_prod(ky, job.step_y)};
  c = job.op.jul == 0 ? z : job.julia;
  if (job.bInvert != 0) {
    const TwoDoubleComplex one{ComplexValue{1.0, 0.0}};
    if (job.op.jul == 0) c = one / c;
    z = one / z;
  }
}

ComplexValue two_double_constant(const TwoDoubleJob& job, int col, int row) {
  TwoDoubleEntry r;
  two_double_start(job, col, row, r.z, r.c);
  // A formula whose entry changes c needs a case here, or the constant returned is the one from
  // before its entry.
  switch (job.formula) {
    case 3: formula_defs::F03::entry(r, job.op); break;
    case 15: formula_defs::F15::entry(r, job.op); break;
    case 16: formula_defs::F16::entry(r, job.op); break;
    case 17: formula_defs::F17::entry(r, job.op); break;
    default: break;  // the other entries leave c alone
  }
  return r.c.rounded();
}

namespace {

// Formula 00's nested diamonds: one count per 1/64 of |re(c)| + |im(c)|.
int test_pattern(const TwoDoubleJob& job, const PixelPos& p) {
  TwoDoubleComplex z, c;
  two_double_start(job, p.col, p.row, z, c);
  Orbit o;
  o.z = z.rounded();
  o.c = c.rounded();
  if (job.filtered) reset_filter_state(o, job.op);
  o.xtot = 0.015625;
  o.ytot = 0.015625;
  // The sign of the leading part decides the absolute value. For c = -0.5 - 0.25i, a is 32 and q
  // is -16, so v = a - q = 48 and the count is 48.
  const TwoDouble a = (c.re.hi < 0 ? -c.re : c.re) * TwoDouble(64.0);
  const TwoDouble q = c.im * TwoDouble(64.0);
  const TwoDouble v = q.hi >= 0 ? a + q : a - q;
  o.n_color = trunc_to_int(trunc_value(v));
  if (job.filtered) {
    Do_Filter(o, job.op);
    Filter_Complete(o, job.op);
    return fold_colour(o.n_color, o.n_color_z);
  }
  return fold_colour(o.n_color, 0);
}

}  // namespace

int two_double_compute(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                       const std::atomic<bool>* abort, long long* steps_made) {
  // Colours end at 254, so 255 marks a pixel as not finished. Filling first keeps that true on
  // every early return.
  for (int i = 0; i < n; ++i) out[i] = 255;
  if (n <= 0) return 0;
  if (job.formula == 0) {
    int done = 0;
    for (int i = 0; i < n; ++i) {
      // Relaxed order is enough, as the flag only asks for a stop and hands over no data. Here the
      // finished pixels form a prefix of px; the lanes may finish theirs out of order.
      if (abort != nullptr && abort->load(std::memory_order_relaxed)) break;
      out[i] = static_cast<unsigned char>(test_pattern(job, px[i]));
      ++done;
    }
    return done;
  }
  if (!has_lanes(job.formula)) return 0;
  return HWY_DYNAMIC_DISPATCH(kelvo::RunTwoDouble)(job, px, n, out, abort, steps_made);
}

const char* two_double_unit() { return HWY_DYNAMIC_DISPATCH(kelvo::TwoDoubleUnit)(); }

#endif  // HWY_ONCE
