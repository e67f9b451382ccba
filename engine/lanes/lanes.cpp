// The dispatcher: which formulas have lanes, which target runs them (the
// best that this CPU supports, as Highway's dynamic dispatch picks it), and
// the scalar path for what the lanes do not cover.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/lanes.h"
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

// The filter's traits (filters/filter_traits.h): whether the lanes carry
// it, how, and whether the cycle check may end its orbits.
const FilterTraits& job_filter(const RenderJob& job) { return filter_traits(job.filtered ? job.op.filter : 0); }

bool lane_hook(const RenderJob& job, LaneHook& hook) {
  const FilterTraits& t = job_filter(job);
  hook = t.lane_hook;
  return t.on_lanes;
}

bool cycle_check_allowed(const RenderJob& job) { return job_filter(job).cycle_check_safe; }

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

namespace {

// The lanes take the job when they carry its filter, it lies within the
// doubles, this CPU's target has lanes and so does its formula (f).
bool lanes_take(const RenderJob& job, int& f, LaneHook& hook) {
  return lane_hook(job, hook) && !job.deep && unit() != nullptr && has_lanes(f = job_formula(job));
}

}  // namespace

bool lanes_cover(const RenderJob& job, bool /*carried*/) {
  int f;
  LaneHook hook;
  return lanes_take(job, f, hook);
}

const char* lane_unit() {
  const char* u = unit();
  return u != nullptr ? u : "none";
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning) {
  int f;
  LaneHook hook;
  if (n <= 0 || !lanes_take(job, f, hook)) return scalar_compute(job, px, n, c0, out, abort);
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
