// The dispatcher: which formulas have lanes, which target runs them (the
// best that this CPU supports, as Highway's dynamic dispatch picks it), and
// the scalar path for what the lanes do not cover.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes.h"
#include "engine/lanes/lane_formulas.h"
#include "engine/lanes/lane_job.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {

// The groups, each built in a file of its own (lanes_group-inl.h).
#define KELVO_LANE_DECLARE_RUN(G, NV) void Run##G(LaneJob& lj);
KELVO_LANE_GROUPS(KELVO_LANE_DECLARE_RUN)
#undef KELVO_LANE_DECLARE_RUN

void Run(LaneJob& lj) {
  switch (lj.formula) {
#define KELVO_LANE_RUN_CASE(N, NN, G) \
  case N:                             \
    Run##G(lj);                       \
    break;
    KELVO_LANE_FORMULAS(KELVO_LANE_RUN_CASE)
#undef KELVO_LANE_RUN_CASE
    default: break;
  }
}

// The target's name where it has lanes, nullptr elsewhere.
const char* Unit() {
#if KELVO_LANES_ON_TARGET
  return hwy::TargetName(HWY_TARGET);
#else
  return nullptr;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kelvo {
HWY_EXPORT(Run);
HWY_EXPORT(Unit);
}  // namespace kelvo

namespace {

// The unit Highway picks for this CPU (or a test's pick), nullptr where
// that target has no lanes.
const char* unit() { return HWY_DYNAMIC_DISPATCH(kelvo::Unit)(); }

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
  return lane_hook(job, hook) && !job.deep && unit() != nullptr && has_lanes(job_formula(job));
}

const char* lane_unit() {
  const char* u = unit();
  return u != nullptr ? u : "none";
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning) {
  const int f = job_formula(job);
  LaneHook hook;
  if (!lane_hook(job, hook) || job.deep || unit() == nullptr || !has_lanes(f) || n <= 0)
    return scalar_compute(job, px, n, c0, out, abort);
  for (int i = 0; i < n; ++i) out[i] = 255;
  LaneJob lj{&job, f, px, n, c0, out, &abort, tuning.cycle_check && cycle_check_allowed(job), hook};
  HWY_DYNAMIC_DISPATCH(kelvo::Run)(lj);
  if (stats) stats->repeats += lj.repeats;
  return lj.finished;
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats) {
  return lanes_compute(job, px, n, c0, out, abort, stats, LaneTuning{});
}

#endif  // HWY_ONCE
