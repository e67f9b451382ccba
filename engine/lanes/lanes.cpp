// The dispatcher: which formulas have lanes, which unit runs them (the best
// Highway target that this CPU supports and that is built in), and the
// scalar path for what the lanes do not cover.
#include "engine/lanes.h"

#include <vector>

#include "engine/lanes/lane_job.h"
#include "hwy/targets.h"

namespace {

struct Unit {
  int64_t target;
  const char* name;
};

// Best first, as Highway orders its targets.
const std::vector<Unit>& units() {
  static const std::vector<Unit> all = [] {
    std::vector<Unit> u;
    const int64_t supported = hwy::SupportedTargets();
    for (int64_t t : {HWY_AVX3_DL, HWY_AVX3, HWY_AVX2, HWY_SSE4, HWY_SSSE3})
      if ((supported & t) != 0 && lanes_escape_fn(t) != nullptr) u.push_back({t, hwy::TargetName(t)});
    return u;
  }();
  return all;
}

LaneFn group_fn(int formula, int64_t target) {
  if (formula == 1 || formula == 3 || formula == 4 || (formula >= 10 && formula <= 17))
    return lanes_escape_fn(target);
  if (formula == 2 || (formula >= 5 && formula <= 9)) return lanes_nova_fn(target);
  if (formula >= 18 && formula <= 26) return lanes_newton_fn(target);
  if (formula >= 27 && formula <= 35) return lanes_newton_high_fn(target);
  return nullptr;
}

// The filters that the lanes carry, and how. Without a per-iteration rule
// (5, 15, 16) the orbit is the plain one and the completion reads its
// final z and count. The rules that compare z (or |z|^2, |z|, 1/|z|^2)
// with a bound and record value and count are a few compares and blends
// per vector: 1, 2, 6 to 12 and 14. The moving averages (3, 4: two
// divisions a step), the bands about |Re c|, |Im c| (13) and the angle
// rules (17 to 26: atan and sin when a test passes) stay with the scalar
// formulas (bench/lanes_bench.cpp, lanes_filters, has the figures).
bool lane_hook(const RenderJob& job, LaneHook& hook) {
  hook = LaneHook::None;
  if (!job.filtered) return true;
  switch (job.op.filter) {
    case 5:
    case 15:
    case 16: hook = LaneHook::Complete; return true;
    case 2:
    case 6:
    case 8: hook = LaneHook::Bubbles; return true;
    case 7: hook = LaneHook::DualBubbles; return true;
    case 1:
    case 9: hook = LaneHook::Stalks; return true;
    case 10:
    case 11:
    case 12: hook = LaneHook::Rings; return true;
    case 14: hook = LaneHook::Ring; return true;
    default: return false;
  }
}

// The cycle check ends an orbit at the count limit without its final z and
// without the hook's later records: only where the completion reads
// neither there (filter 5: no smoothing at the limit; 16: background).
bool cycle_check_allowed(const RenderJob& job) {
  return !job.filtered || job.op.filter == 5 || job.op.filter == 16;
}

// One pixel after another through compute_pixel, with the carried constant
// reset for each (the pixels are independent) and the abort flag in the
// scalar loops.
int scalar_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                   const std::atomic<bool>& abort) {
  Orbit o;
  RenderJob j = job;
  j.op.abort = &abort;
  int done = 0;
  for (int i = 0; i < n; ++i) out[i] = 255;
  for (int i = 0; i < n; ++i) {
    if (abort.load(std::memory_order_relaxed)) break;
    ComplexValue c = c0;
    const int v = compute_pixel(j, o, px[i].col, px[i].row, c);
    if (v == kAbortedPixel) break;
    out[i] = static_cast<unsigned char>(v);
    ++done;
  }
  return done;
}

}  // namespace

int job_formula(const RenderJob& job) {
  if (job.fn == nullptr) return -1;
  for (int f = 0; f < kFormulaCount; ++f)
    if (job.fn == formula_function(f, job.filtered)) return f;
  return -1;
}

bool lanes_cover(const RenderJob& job, bool /*carried*/) {
  LaneHook hook;
  if (!lane_hook(job, hook) || job.deep || units().empty()) return false;
  const int f = job_formula(job);
  return f >= 1 && group_fn(f, units().front().target) != nullptr;
}

int lane_unit_count() { return static_cast<int>(units().size()); }

const char* lane_unit_name(int unit) {
  return unit >= 0 && unit < lane_unit_count() ? units()[static_cast<size_t>(unit)].name : "none";
}

const char* lane_unit() { return lane_unit_name(0); }

int lanes_compute_on(const LaneOptions& opt, const RenderJob& job, const PixelPos* px, int n, ComplexValue c0,
                     unsigned char* out, const std::atomic<bool>& abort, LaneStats* stats) {
  const int f = job_formula(job);
  const int unit = opt.unit;
  LaneFn fn = nullptr;
  LaneHook hook;
  if (lane_hook(job, hook) && !job.deep && unit >= 0 && unit < lane_unit_count())
    fn = group_fn(f, units()[static_cast<size_t>(unit)].target);
  if (fn == nullptr || n <= 0) return scalar_compute(job, px, n, c0, out, abort);
  for (int i = 0; i < n; ++i) out[i] = 255;
  LaneJob lj{&job, f, px, n, c0, out, &abort, opt.cycle_check && cycle_check_allowed(job), hook};
  fn(lj);
  if (stats) stats->repeats += lj.repeats;
  return lj.finished;
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats) {
  return lanes_compute_on(LaneOptions{}, job, px, n, c0, out, abort, stats);
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning) {
  LaneOptions opt;
  opt.cycle_check = tuning.cycle_check;
  if (tuning.force_sse2) opt.unit = lane_unit_count() - 1;
  return lanes_compute_on(opt, job, px, n, c0, out, abort, stats);
}
