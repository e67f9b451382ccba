#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

bool same_bits(const ComplexValue& a, const ComplexValue& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Grid points k, k + 4, ... below n.
int lattice(int n, int k) { return k < n ? (n - k + 3) / 4 : 0; }

// What every worker of one render reads.
struct Context {
  RenderJob job;        // with op.abort on the render's flag
  RenderJob entry_job;  // the formula's entry alone (no pass allowed): the c a pixel leaves
  bool carried = false;
  bool lanes = false;
  LaneTuning tuning;
  const std::atomic<bool>* abort = nullptr;
  std::atomic<bool> halt{false};  // a pixel changed the carried c: take no more pieces
};

struct WorkerLocal {
  Orbit o;
  std::vector<PixelPos> px;
  LaneStats stats;
  bool used_lanes = false;
};

struct SpanResult {
  int done = 0;  // pixels finished from the start of the span
  ComplexValue c_last{0, 0};
  bool changed = false;  // the last finished pixel changed the carried c
};

// Computes the span's pixels pos(0 .. n-1) into out[0 .. n-1] until the
// render stops. Chained: the pixels read c one after another, from
// c_start; otherwise each reads c_start and stops the span after a pixel
// that changes a carried c (what follows it depends on the order).
template <class Pos>
SpanResult compute_span(const Context& ctx, WorkerLocal& wl, Pos pos, int n, unsigned char* out, bool chained,
                        ComplexValue c_start) {
  SpanResult res;
  res.c_last = c_start;
  if (ctx.lanes && !chained) {
    wl.px.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) wl.px[static_cast<size_t>(i)] = pos(i);
    lanes_compute(ctx.job, wl.px.data(), n, c_start, out, *ctx.abort, &wl.stats, ctx.tuning);
    wl.used_lanes = true;
    // Lanes finish out of order: the span is done up to its first gap.
    while (res.done < n && out[res.done] != 255) ++res.done;
    if (res.done > 0 && !ctx.carried) {
      const PixelPos p = wl.px[static_cast<size_t>(res.done - 1)];
      res.c_last = pixel_constant(ctx.entry_job, p.col, p.row, c_start);
    }
    return res;
  }
  ComplexValue c = c_start;
  for (int i = 0; i < n; ++i) {
    if (ctx.abort->load(std::memory_order_relaxed)) break;
    const PixelPos p = pos(i);
    const int v = compute_pixel(ctx.job, wl.o, p.col, p.row, c);
    if (v == kAbortedPixel) break;
    out[i] = static_cast<unsigned char>(v);
    ++res.done;
    if (ctx.carried && !chained && !same_bits(c, c_start)) {
      res.changed = true;
      break;
    }
  }
  res.c_last = c;
  return res;
}

// One pass (kr, kc), or its pixels from `begin` on, over the clipped grid
// of ncols x nrows points. Pieces are handed out in order; a finished
// piece is written into the raster only once every piece before it has
// been, so the raster always holds a prefix of the pass in pass order.
class PassRun {
 public:
  PassRun(Context& ctx, std::vector<WorkerLocal>& locals, const Raster& r, int wcols, int wrows,
          unsigned char* stage, int kr, int kc, int ncols, int nrows, int begin, bool chained, ComplexValue c_start,
          int piece)
      : ctx_(ctx),
        locals_(locals),
        r_(r),
        stage_(stage),
        kr_(kr),
        kc_(kc),
        ncols_(ncols),
        n_(ncols * nrows),
        begin_(begin),
        chained_(chained),
        c_start_(c_start),
        block_(block_size(kr, kc)),
        wcols_(wcols),
        wrows_(wrows),
        piece_(chained ? std::max(1, ncols * nrows - begin) : piece),
        pieces_((ncols * nrows - begin + piece_ - 1) / piece_),
        rec_(static_cast<size_t>(pieces_)),
        commit_end_(begin),
        c_after_(c_start) {}

  void work(int worker) {
    WorkerLocal& wl = locals_[static_cast<size_t>(worker)];
    for (;;) {
      if (ctx_.abort->load(std::memory_order_relaxed) || ctx_.halt.load(std::memory_order_relaxed)) return;
      const int p = next_.fetch_add(1, std::memory_order_relaxed);
      if (p >= pieces_) return;
      const int b = start(p), e = end(p);
      const int kr = kr_, kc = kc_, ncols = ncols_;
      const SpanResult res = compute_span(
          ctx_, wl, [b, kr, kc, ncols](int i) {
            const int idx = b + i;
            return PixelPos{kc + 4 * (idx % ncols), kr + 4 * (idx / ncols)};
          },
          e - b, stage_ + b, chained_, c_start_);
      if (res.changed) ctx_.halt.store(true, std::memory_order_relaxed);
      int from, to;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Record& rc = rec_[static_cast<size_t>(p)];
        rc.done = res.done;
        rc.c_last = res.c_last;
        rc.changed = res.changed;
        rc.finished = true;
        from = committed_;
        while (!blocked_ && committed_ < pieces_ && rec_[static_cast<size_t>(committed_)].finished) {
          const Record& q = rec_[static_cast<size_t>(committed_)];
          const int qb = start(committed_);
          commit_end_ = qb + q.done;
          if (q.done > 0) c_after_ = q.c_last;
          ++committed_;
          if (q.changed) changed_ = true;
          if (q.done < end(committed_ - 1) - qb || q.changed) blocked_ = true;
        }
        to = committed_;
      }
      // Claimed pieces are this worker's to write; they cover disjoint
      // blocks of the raster.
      for (int q = from; q < to; ++q) write(start(q), start(q) + rec_[static_cast<size_t>(q)].done);
      if (res.done < e - b || res.changed) return;
    }
  }

  // After the pool has finished: the pass is written up to commit_end().
  int commit_end() const { return commit_end_; }
  ComplexValue c_after() const { return c_after_; }
  // A pixel changed the carried c: what follows it was dropped.
  bool changed() const { return changed_; }

 private:
  struct Record {
    int done = 0;
    ComplexValue c_last{0, 0};
    bool changed = false;
    bool finished = false;
  };

  int start(int p) const { return begin_ + p * piece_; }
  int end(int p) const { return std::min(n_, start(p) + piece_); }

  void write(int b, int e) const {
    for (int i = b; i < e; ++i) {
      const int col = kc_ + 4 * (i % ncols_), row = kr_ + 4 * (i / ncols_);
      const unsigned char v = stage_[i];
      if (block_ == 1) {
        r_.line[row][col] = v;
      } else {
        const int x1 = std::min(col + block_, wcols_), y1 = std::min(row + block_, wrows_);
        for (int y = row; y < y1; ++y)
          for (int x = col; x < x1; ++x) r_.line[y][x] = v;
      }
    }
  }

  Context& ctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster& r_;
  unsigned char* stage_;
  const int kr_, kc_, ncols_, n_, begin_;
  const bool chained_;
  const ComplexValue c_start_;
  const int block_, wcols_, wrows_, piece_, pieces_;
  std::vector<Record> rec_;
  std::atomic<int> next_{0};
  std::mutex mu_;
  int committed_ = 0;
  bool blocked_ = false, changed_ = false;
  int commit_end_;
  ComplexValue c_after_;
};

// Starts the task on the pool and waits for it, polling the host; a stop
// request sets the abort flag. Returns true once the host asked to stop.
bool run_polled(WorkerPool& pool, const std::function<void(int)>& task, RenderHost& host,
                std::atomic<bool>& abort, bool stopping) {
  pool.start(task);
  for (;;) {
    const bool finished = pool.wait_for(kPollInterval);
    if (!stopping && host.poll()) {
      stopping = true;
      abort.store(true, std::memory_order_relaxed);
    }
    if (finished) return stopping;
  }
}

void init_context(Context& ctx, const RenderJob& job, bool carried, const EngineConfig& cfg,
                  const std::atomic<bool>* abort) {
  ctx.job = job;
  ctx.job.op.abort = abort;
  ctx.entry_job = job;
  ctx.entry_job.op.maxit = 0;
  ctx.entry_job.op.abort = nullptr;
  ctx.carried = carried;
  ctx.lanes = cfg.vector && lanes_cover(job, carried);
  ctx.tuning = cfg.lanes;
  ctx.abort = abort;
}

void collect(const std::vector<WorkerLocal>& locals, bool& lanes, long long& repeats) {
  for (const WorkerLocal& wl : locals) {
    lanes = lanes || wl.used_lanes;
    repeats += wl.stats.repeats;
  }
}

}  // namespace

ComplexValue pixel_constant(const RenderJob& job, int col, int row, ComplexValue c0) {
  Orbit o;
  if (job.deep) {
    // The deep renderer sets c itself: the pixel whole.
    ComplexValue c = c0;
    compute_pixel(job, o, col, row, c);
    return c;
  }
  RenderJob entry = job;
  entry.op.maxit = 0;
  entry.op.abort = nullptr;
  start_pixel(entry, o, col, row, c0);
  if (entry.fn) entry.fn(o, entry.op);
  return o.c;
}

EngineReport render_passes(WorkerPool& pool, FractalState& s, const RenderJob& job, const Raster& r,
                           RenderHost& host, const EngineConfig& cfg) {
  EngineReport rep;
  std::atomic<bool> abort{false};
  const bool carried = job.op.jul != 0 && job.op.jul_save != 0;
  Context ctx;
  init_context(ctx, job, carried, cfg, &abort);
  std::vector<WorkerLocal> locals(static_cast<size_t>(pool.size()));

  const int maxcol = s.maxcol, maxrow = s.maxrow;
  const int wcols = std::max(0, std::min(maxcol, r.w)), wrows = std::max(0, std::min(maxrow, r.h));
  std::vector<unsigned char> stage(static_cast<size_t>(lattice(wcols, 0)) * static_cast<size_t>(lattice(wrows, 0)));

  // The last pixel computed so far, with the state the sequential scheme
  // has right after it.
  struct Last {
    bool any = false;
    int kr = 0, kc = 0, col = 0, row = 0;
    double num_pixls = 0;
    ComplexValue c{0, 0};
  } last;

  bool stopping = false, sequential = false;
  for (s.kr = 0; s.kr < 4; s.kr++) {
    for (s.kc = 0; s.kc < 4; s.kc++) {
      host.before_pass();
      const double base = s.num_pixls;
      const int ncols_full = lattice(maxcol, s.kc), nrows_full = lattice(maxrow, s.kr);
      const int ncols = lattice(wcols, s.kc), nrows = lattice(wrows, s.kr);
      const int n = ncols * nrows;
      const int piece = std::clamp(n / (pool.size() * 8), 16, 1024);
      int done_end = 0;
      ComplexValue c_start = s.c;
      if (n == 0) {
        stopping = host.poll();
      }
      while (done_end < n) {
        PassRun run(ctx, locals, r, wcols, wrows, stage.data(), s.kr, s.kc, ncols, nrows, done_end, sequential,
                    c_start, piece);
        stopping = run_polled(pool, [&run](int w) { run.work(w); }, host, abort, stopping);
        if (run.commit_end() > done_end) c_start = run.c_after();
        done_end = run.commit_end();
        if (stopping || !run.changed()) break;
        // The pixel at done_end - 1 changed the carried c: from here on the
        // order counts, for the rest of the render.
        sequential = rep.sequential = true;
        ctx.halt.store(false);
      }
      if (done_end > 0) {
        const int i = done_end - 1, prow = i / ncols, pcol = i % ncols;
        last = {true, s.kr, s.kc, s.kc + 4 * pcol, s.kr + 4 * prow,
                base + static_cast<double>(static_cast<long long>(prow) * ncols_full + pcol + 1), c_start};
        s.c = c_start;
      }
      if (stopping) {
        if (last.any) {
          s.kr = last.kr;
          s.kc = last.kc;
          s.col = last.col;
          s.row = last.row;
          s.num_pixls = last.num_pixls;
          s.c = last.c;
        } else {
          s.num_pixls = base;
        }
        collect(locals, rep.lanes, rep.repeats);
        rep.stopped = true;
        host.stopped();
        // Leave the counters as the loops' own increments would.
        s.col += 4;
        s.row += 4;
        s.kc++;
        s.kr++;
        return rep;
      }
      s.num_pixls = base + static_cast<double>(static_cast<long long>(ncols_full) * nrows_full);
      if (s.kr < maxrow) {
        s.row = s.kr + 4 * nrows_full;
        s.col = s.kc + 4 * ncols_full;
      } else {
        s.row = s.kr;
      }
    }
  }
  collect(locals, rep.lanes, rep.repeats);
  return rep;
}

EngineReport render_view(WorkerPool& pool, FractalState& s, const Raster& r, RenderHost& host,
                         const EngineConfig& cfg) {
  const RenderJob job = prepare_render(s);
  return render_passes(pool, s, job, r, host, cfg);
}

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
      const SpanResult res = compute_span(
          ctx, wl, [row](int i) { return PixelPos{i, row}; }, cols, lines[row - y0], false, c0);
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
