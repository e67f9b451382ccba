// render_rows: the pixels of a band of rows in plain order, rows handed
// out to the pool one by one.
#include "engine/engine.h"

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
  std::atomic<int> next{y0}, rows_done{0};
  std::atomic<bool> dependent{false}, cut{false};

  pool.start([&](int w) {
    WorkerLocal& wl = locals[static_cast<size_t>(w)];
    for (int row; !abort->load(std::memory_order_relaxed) && (row = next.fetch_add(1)) < y1;) {
      wl.px().resize(static_cast<size_t>(cols));
      for (int i = 0; i < cols; ++i) wl.px()[static_cast<size_t>(i)] = PixelPos{i, row};
      const SpanResult res = compute_span(ctx, wl, cols, lines[row - y0], false, c0);
      if (res.changed) dependent.store(true, std::memory_order_relaxed);
      if (res.done < cols && !res.changed) cut.store(true, std::memory_order_relaxed);
      rows_done.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (!pool.wait_for(std::chrono::milliseconds(50)))
    if (opt.progress) opt.progress(rows_done.load(std::memory_order_relaxed));
  collect(locals, rep.lanes, rep.repeats);
  rep.order_dependent = dependent.load();
  rep.stopped = cut.load() || abort->load();
  return rep;
}
