/*
 * Turns runs of grid points into colour bytes and tracks the constant c that the pixels leave
 * behind. A worker's position list must be filled by grid_positions before compute_span, which
 * reads that same per-thread list. Whichever route a span takes, its result describes a finished
 * prefix, so a caller can resume or commit from there.
 */
#include "engine/pixel_spans.h"

#include <cstring>

#include "engine/deep/deep_attach.h"

namespace engine_detail {

namespace {

bool same_bits(const ComplexValue& a, const ComplexValue& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void grid_positions(int kr, int kc, int ncols, int b, int e, std::vector<PixelPos>& px) {
  px.resize(static_cast<size_t>(e - b));
  if (e <= b) return;
  // With ncols 5 and b 7, the run starts at column index 2 of row index 1, the point (kc + 8, kr +
  // 4).
  int ci = b % ncols, ri = b / ncols;
  for (PixelPos& q : px) {
    q = PixelPos{kc + 4 * ci, kr + 4 * ri};
    if (++ci == ncols) {
      ci = 0;
      ++ri;
    }
  }
}

SpanResult compute_span(const Context& ctx, WorkerLocal& wl, int n, unsigned char* out, bool chained,
                        ComplexValue c_start) {
  SpanResult res;
  res.c_last = c_start;
  if (ctx.lanes && !chained) {
    lanes_compute(ctx.job, wl.px().data(), n, c_start, out, *ctx.abort, &wl.stats, ctx.tuning);
    wl.used_lanes = true;
    // Lanes finish out of order: the span is done up to its first gap.
    while (res.done < n && out[res.done] != 255) ++res.done;
    // Each lane pixel began from c_start, so the last pixel of the prefix alone determines c_last.
    // With a carried c it stays c_start.
    if (res.done > 0 && !ctx.carried) {
      const PixelPos p = wl.px()[static_cast<size_t>(res.done - 1)];
      res.c_last = pixel_constant(ctx.entry_job, p.col, p.row, c_start);
    }
    return res;
  }
  if (ctx.job.deep && !chained && (!ctx.carried || deep_batches_carried(ctx.job))) {
    // Deep pixels in one batch (the deep renderer's vector lanes).
    res.done = deep_pixels(ctx.job, wl.px().data(), n, out, res.c_last);
    return res;
  }
  ComplexValue c = c_start;
  const std::vector<PixelPos>& px = wl.px();
  for (int i = 0; i < n; ++i) {
    if (ctx.abort->load(std::memory_order_relaxed)) break;
    const PixelPos p = px[static_cast<size_t>(i)];
    const int v = compute_pixel(ctx.job, wl.o, p.col, p.row, c);
    if (v == kAbortedPixel) break;
    out[i] = static_cast<unsigned char>(v);
    ++res.done;
    // The changing pixel is already counted: if i is 3, done is 4 and c_last holds the new c.
    if (ctx.carried && !chained && !same_bits(c, c_start)) {
      res.changed = true;
      break;
    }
  }
  res.c_last = c;
  return res;
}

void init_context(Context& ctx, const RenderJob& job, bool carried, const EngineConfig& cfg,
                  const std::atomic<bool>* abort) {
  ctx.job = job;
  ctx.job.op.abort = abort;
  ctx.entry_job = job;
  ctx.entry_job.op.maxit = 0;
  // Without an abort flag, the c of a finished pixel can still be worked out after the render
  // stops.
  ctx.entry_job.op.abort = nullptr;
  ctx.carried = carried;
  ctx.lanes = cfg.vector && lanes_cover(job, carried);
  ctx.tuning = cfg.lanes;
  ctx.eager_second = cfg.eager_second;
  ctx.abort = abort;
}

void collect(const std::vector<WorkerLocal>& locals, bool& lanes, long long& repeats) {
  for (const WorkerLocal& wl : locals) {
    lanes = lanes || wl.used_lanes;
    repeats += wl.stats.repeats;
  }
}

}  // namespace engine_detail

ComplexValue pixel_constant(const RenderJob& job, int col, int row, ComplexValue c0) {
  Orbit o;
  if (job.deep) {
    ComplexValue c = c0;
    if (deep_pixel_constant_of(job, col, row, c)) return c;
    // The deep renderer sets c itself: the pixel whole.
    compute_pixel(job, o, col, row, c);
    return c;
  }
  RenderJob entry = job;
  entry.op.maxit = 0;
  entry.op.abort = nullptr;
  start_pixel(entry, o, col, row, c0);
  // With no entry function, c stays as start_pixel left it.
  if (entry.fn) entry.fn(o, entry.op);
  return o.c;
}
