/*
 * Prepares a job from the state, hands its rows to a worker pool and copies the outcome into a
 * report. If the result depends on pixel order, the picture is drawn again sequentially;
 * otherwise, unless a constant is carried, the last pixel's c is computed directly. Untrusted and
 * out-of-memory outcomes return before the closing updates of the state.
 */
#include "engine/batch_render.h"

#include <algorithm>
#include <optional>

#include "engine/deep/deep_attach.h"

bool last_pixel_in_pass_order(int cols, int rows, int& col, int& row) {
  if (cols <= 0 || rows <= 0) return false;
  const int kr = std::min(3, rows - 1), kc = std::min(3, cols - 1);
  // The largest row inside the picture that is kr plus a multiple of 4: for 10 rows, kr = 3 and (9
  // - 3) / 4 * 4 = 4 give row 7, not 9.
  row = kr + (rows - 1 - kr) / 4 * 4;
  col = kc + (cols - 1 - kc) / 4 * 4;
  return true;
}

BatchReport render_batch(FractalState& s, const Raster& r, const BatchConfig& cfg) {
  BatchReport rep;
  const RenderJob job = prepare_render(s);
  const int cols = std::max(0, std::min(s.maxcol, r.w));
  const int rows = std::max(0, std::min(s.maxrow, r.h));
  const bool carry = job.op.jul != 0 && job.op.jul_save != 0;

  std::optional<WorkerPool> own;
  WorkerPool* pool = cfg.pool;
  // No more threads than rows, yet at least one for an empty picture; own keeps the pool alive
  // until return.
  if (!pool) pool = &own.emplace(std::max(1, std::min(cfg.threads, std::max(rows, 1))), cfg.refuse_threads_from);
  if (cfg.fail_worker >= 0) pool->fail_worker_for_tests(cfg.fail_worker);
  rep.threads_wanted = pool->wanted();
  rep.threads_started = pool->threads();

  EngineConfig ec;
  ec.vector = cfg.vector;
  ec.lanes.cycle_check = cfg.cycle_check;
  RowsOptions opt;
  opt.cols = cols;
  if (cfg.on_progress && rows > 0)
    opt.progress = [&](int done) { cfg.on_progress(std::min(1.0, static_cast<double>(done) / rows)); };
  const RowsReport rr = render_rows(*pool, job, s.c, 0, rows, r.line, ec, opt);

  rep.untrusted = job.deep && job.deep->plan && job.deep->plan->untrusted;
  if (rep.untrusted) return rep;
  if (job.deep && job.deep->plan && job.deep->plan->verified) {
    rep.verified = true;
    rep.recomputed = job.deep->recomputed;
    rep.uncertain = job.deep->uncertain;
  }
  rep.lanes = rr.lanes;
  rep.pixels = static_cast<long long>(cols) * rows;
  rep.repeats = rr.repeats;
  // By now pixels holds the full area, not the share finished.
  if (rr.out_of_memory) {
    rep.out_of_memory = true;
    return rep;
  }
  if (rr.order_dependent) {
    // Redraw exactly as the explorer would, pixel after pixel.
    rep.sequential = true;
    rep.lanes = false;
    Orbit o;
    NoHost host;
    run_passes(s, job, o, r, host);
  } else if (!carry) {
    // The pixel computed last leaves its c behind.
    int col, row;
    // An empty picture has no last pixel, so c is not assigned here.
    if (last_pixel_in_pass_order(cols, rows, col, row)) s.c = pixel_constant(job, col, row, s.c);
  }
  s.num_pixls = s.max_pixls;
  s.jul_save = s.jul;
  return rep;
}
