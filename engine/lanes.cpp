#include <algorithm>
#include <cstring>

#include "engine/lanes_feed.h"

namespace {

enum class Unit { None, Avx2, Sse2 };

Unit best_unit() {
  if (cpu_has_avx2()) return Unit::Avx2;
#if defined(__x86_64__)
  return Unit::Sse2;
#else
  return Unit::None;
#endif
}

}  // namespace

const char* lane_unit() {
  switch (best_unit()) {
    case Unit::Avx2: return "avx2";
    case Unit::Sse2: return "sse2";
    default: return "none";
  }
}

bool lanes_cover(const RenderJob& job, bool) {
  // Formula 01 never turns c, so a carried constant is read like any other.
  return best_unit() != Unit::None && !job.filtered && job.fn != nullptr && job.fn == formula_function(1, false);
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats) {
  return lanes_compute(job, px, n, c0, out, abort, stats, LaneTuning{});
}

int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning) {
  if (n <= 0) return 0;
  std::memset(out, 255, static_cast<size_t>(n));
  LaneFeed feed(job, px, n, c0, out, abort);
  const LaneParams lp{job.op.maxit, static_cast<double>(job.op.bailout), tuning.cycle_check};
  Unit unit = best_unit();
  if (unit == Unit::Avx2 && tuning.force_sse2) unit = Unit::Sse2;
  bool ran = false;
  if (unit == Unit::Avx2) ran = quadratic_lanes_avx2(feed, lp);
  if (unit == Unit::Sse2) ran = quadratic_lanes_sse2(feed, lp);
  if (!ran) {
    // No vector unit: the scalar formula, pixel by pixel.
    Orbit o;
    RenderJob j = job;
    j.op.abort = &abort;
    for (int i = 0; i < n && !abort.load(std::memory_order_relaxed); ++i) {
      ComplexValue c = c0;
      const int v = compute_pixel(j, o, px[i].col, px[i].row, c);
      if (v == kAbortedPixel) break;
      out[i] = static_cast<unsigned char>(v);
      ++feed.finished;
    }
  }
  if (stats) stats->repeats += feed.repeats;
  return feed.finished;
}
