// render_rows: the pixels of a band of rows in plain order, rows handed
// out to the pool in pieces.
#include "engine/engine.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/pixel_spans.h"

using engine_detail::collect;
using engine_detail::compute_span;
using engine_detail::Context;
using engine_detail::init_context;
using engine_detail::SpanResult;
using engine_detail::WorkerLocal;

RowsReport render_rows(WorkerPool& pool, const RenderJob& job, ComplexValue c0, int y0, int y1,
                       unsigned char* const* lines, const EngineConfig& cfg, const RowsOptions& opt) {
  RowsReport rep;
  const int cols = opt.cols < 0 ? job.maxcol : opt.cols;
  if (y1 <= y0 || cols <= 0) return rep;
  const std::atomic<bool> own_abort{false};
  const std::atomic<bool>* abort = opt.abort ? opt.abort : &own_abort;
  const bool carried = job.op.jul != 0 && job.op.jul_save != 0;
  Context ctx;
  init_context(ctx, job, carried, cfg, abort);
  std::vector<WorkerLocal> locals(static_cast<size_t>(pool.size()));
  // Pieces of rows, handed out in row order: a worker holds the positions
  // of one piece, whatever the width.
  const int per_row = (cols + kRowPiece - 1) / kRowPiece;
  const long long pieces = static_cast<long long>(y1 - y0) * per_row;
  std::atomic<long long> next{0}, pixels_done{0};
  std::atomic<bool> dependent{false}, cut{false};

  pool.start([&](int w) {
    WorkerLocal& wl = locals[static_cast<size_t>(w)];
    for (long long k; !abort->load(std::memory_order_relaxed) && !pool.out_of_memory() &&
                      (k = next.fetch_add(1)) < pieces;) {
      const int row = y0 + static_cast<int>(k / per_row);
      const int b = static_cast<int>(k % per_row) * kRowPiece, n = std::min(cols - b, kRowPiece);
      // One look-up of the thread's scratch, not one a pixel.
      std::vector<PixelPos>& px = wl.px();
      px.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) px[static_cast<size_t>(i)] = PixelPos{b + i, row};
      const SpanResult res = compute_span(ctx, wl, n, lines[row - y0] + b, false, c0);
      if (res.changed) dependent.store(true, std::memory_order_relaxed);
      if (res.done < n && !res.changed) cut.store(true, std::memory_order_relaxed);
      pixels_done.fetch_add(n, std::memory_order_relaxed);
    }
  });
  while (!pool.wait_for(std::chrono::milliseconds(50)))
    if (opt.progress) opt.progress(static_cast<int>(pixels_done.load(std::memory_order_relaxed) / cols));
  rep.out_of_memory = pool.out_of_memory();
  collect(locals, rep.lanes, rep.repeats);
  rep.order_dependent = dependent.load();
  rep.stopped = cut.load() || abort->load() || rep.out_of_memory;
  return rep;
}
