// What the engine's workers share in one render, and their spans of
// pixels: a run of grid points computed into colours, on the lanes, the
// deep renderer or compute_pixel, up to where the render stops.
#pragma once

#include <atomic>
#include <vector>

#include "engine/engine.h"
#include "engine/deep/thread_scratch.h"

namespace engine_detail {

// Grid points k, k + 4, ... below n.
inline int lattice(int n, int k) { return k < n ? (n - k + 3) / 4 : 0; }

// What every worker of one render reads.
struct Context {
  RenderJob job;        // with op.abort on the render's flag
  RenderJob entry_job;  // the formula's entry alone (no pass allowed): the c a pixel leaves
  bool carried = false;
  bool lanes = false;
  LaneTuning tuning;
  const std::atomic<bool>* abort = nullptr;
  bool eager_second = false;
  std::atomic<bool> halt{false};  // a pixel changed the carried c: take no more pieces
};

struct WorkerLocal {
  Orbit o;
  LaneStats stats;
  bool used_lanes = false;
  // The positions of the pixels at hand, the calling thread's own: kept
  // from render to render (a fresh block for each costs its page faults
  // there, and freeing it on another thread at the next render's start).
  static std::vector<PixelPos>& px() { return thread_scratch<std::vector<PixelPos>>(); }
};

// The grid points b .. e - 1 of pass (kr, kc), ncols to a row, in pass
// order, into px.
void grid_positions(int kr, int kc, int ncols, int b, int e, std::vector<PixelPos>& px);

struct SpanResult {
  int done = 0;  // pixels finished from the start of the span
  ComplexValue c_last{0, 0};
  bool changed = false;  // the last finished pixel changed the carried c
};

// Computes the pixels wl.px()[0 .. n-1] into out[0 .. n-1] until the render
// stops. Chained: the pixels read c one after another, from c_start;
// otherwise each reads c_start and stops the span after a pixel that
// changes a carried c (what follows it depends on the order).
SpanResult compute_span(const Context& ctx, WorkerLocal& wl, int n, unsigned char* out, bool chained,
                        ComplexValue c_start);

// The render's context for every worker: the job with its abort flag, and
// whether the lanes draw.
void init_context(Context& ctx, const RenderJob& job, bool carried, const EngineConfig& cfg,
                  const std::atomic<bool>* abort);

// The workers' figures (lanes used, repeats) added to those given.
void collect(const std::vector<WorkerLocal>& locals, bool& lanes, long long& repeats);

}  // namespace engine_detail
