/*
 * Computes a pass piece by piece on the workers while the calling thread polls the host. Each
 * worker claims the next piece number, computes its colours into the stage, then records the
 * result and moves the commit point under one mutex; raster writes follow outside it.
 */
#include "engine/pass_runner.h"

#include "engine/prefix_commit.h"
#include "engine/raster_writes.h"

namespace engine_detail {

void PassRun::work(int worker) {
  WorkerLocal& wl = locals_[static_cast<size_t>(worker)];
  for (;;) {
    if (ctx_.abort->load(std::memory_order_relaxed) || ctx_.halt.load(std::memory_order_relaxed)) return;
    const int p = next_.fetch_add(1, std::memory_order_relaxed);
    if (p >= pieces_) return;
    const int b = start(p), e = end(p);
    grid_positions(kr_, kc_, ncols_, b, e, wl.px());
    const SpanResult res = compute_span(ctx_, wl, e - b, stage_ + b, chained_, c_start_);
    if (res.changed) ctx_.halt.store(true, std::memory_order_relaxed);
    int from, to;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Record& rc = rec_[static_cast<size_t>(p)];
      rc.done = res.done;
      rc.c_last = res.c_last;
      rc.changed = res.changed;
      rc.finished = true;
      // With pieces 0 and 2 finished in full and 1 pending, committed_ stays 1; whoever finishes 1
      // takes 1 to 3 and writes both.
      from = committed_;
      committed_ = commit_prefix(
          committed_, pieces_, blocked_, changed_, [&](int c) { return rec_[static_cast<size_t>(c)].finished; },
          [&](int c) {
            const Record& q = rec_[static_cast<size_t>(c)];
            const int qb = start(c);
            commit_end_ = qb + q.done;
            // A piece without finished pixels has no last c, so the earlier value stays.
            if (q.done > 0) c_after_ = q.c_last;
            return PieceEnd{q.done, end(c) - qb, q.changed};
          });
      to = committed_;
    }
    // Claimed pieces are this worker's to write; they cover disjoint
    // blocks of the raster.
    for (int q = from; q < to; ++q)
      write_grid(r_, wcols_, wrows_, kr_, kc_, ncols_, stage_ + start(q), start(q),
                 start(q) + rec_[static_cast<size_t>(q)].done);
    if (res.done < e - b || res.changed) return;
  }
}

bool run_polled(WorkerPool& pool, const std::function<void(int)>& task, RenderHost& host,
                std::atomic<bool>& abort, bool stopping) {
  pool.start(task);
  for (;;) {
    const bool finished = pool.wait_for(kPollInterval);
    // Once stopping, the host is no longer polled, but the loop still waits for the pool to
    // finish.
    if (!stopping && (pool.out_of_memory() || host.poll())) {
      stopping = true;
      abort.store(true, std::memory_order_relaxed);
    }
    if (finished) return stopping;
  }
}

}  // namespace engine_detail
