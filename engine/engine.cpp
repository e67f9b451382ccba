#include "engine/engine.h"

#include <algorithm>
#include <condition_variable>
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

// All 16 passes as one queue of pieces in pass order. Workers compute ahead
// into the stage; a finished piece is written into the raster only once
// its pass is open (the host has seen the raster before that pass) and
// every piece before it has been written, so the raster always holds a
// prefix of the pass order, and the workers never wait at a pass's end.
class Pipeline {
 public:
  struct Pass {
    int kr = 0, kc = 0, ncols = 0, n = 0, offset = 0, piece = 1, first = 0, count = 0;
  };

  Pipeline(Context& ctx, std::vector<WorkerLocal>& locals, const Raster& r, int wcols, int wrows,
           unsigned char* stage, ComplexValue c0, int threads)
      : ctx_(ctx), locals_(locals), r_(r), wcols_(wcols), wrows_(wrows), stage_(stage), c0_(c0) {
    int offset = 0, first = 0;
    for (int p = 0; p < 16; ++p) {
      Pass& ps = pass_[p];
      ps.kr = p / 4;
      ps.kc = p % 4;
      ps.ncols = lattice(wcols, ps.kc);
      ps.n = ps.ncols * lattice(wrows, ps.kr);
      ps.offset = offset;
      ps.piece = std::clamp(ps.n / (threads * 8), 16, 1024);
      ps.first = first;
      ps.count = (ps.n + ps.piece - 1) / ps.piece;
      offset += ps.n;
      first += ps.count;
      for (int q = 0; q < ps.count; ++q) pass_of_.push_back(p);
    }
    rec_.resize(pass_of_.size());
  }

  // A worker writes claimed pieces first, then computes the next piece;
  // with nothing to compute it stays to help with the writes until the
  // whole render is written (or stopped).
  void work(int worker) {
    WorkerLocal& wl = locals_[static_cast<size_t>(worker)];
    for (;;) {
      int g;
      const Task t = next_task(g, true);
      if (t == Task::Done) return;
      if (t == Task::Write) {
        write_piece(g);
        continue;
      }
      const Pass& ps = pass_[pass_of_[static_cast<size_t>(g)]];
      const int b = (g - ps.first) * ps.piece, e = std::min(ps.n, b + ps.piece);
      const int kr = ps.kr, kc = ps.kc, ncols = ps.ncols;
      const SpanResult res = compute_span(
          ctx_, wl, [b, kr, kc, ncols](int i) {
            const int idx = b + i;
            return PixelPos{kc + 4 * (idx % ncols), kr + 4 * (idx / ncols)};
          },
          e - b, stage_ + ps.offset + b, false, c0_);
      if (res.changed) ctx_.halt.store(true, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mu_);
        Record& rc = rec_[static_cast<size_t>(g)];
        rc.done = res.done;
        rc.c_last = res.c_last;
        rc.changed = res.changed;
        rc.finished = true;
        claim();
      }
      if (res.done < e - b || res.changed) return;
    }
  }

  // On the calling thread: pass p may be written from now on.
  void open(int p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = p;
      claim();
    }
    cv_.notify_all();
  }

  // Helps with the writes, then waits up to `timeout` until pass p is
  // written whole or the queue is blocked (a stop or a changed c); true
  // then.
  bool wait_pass(int p, std::chrono::microseconds timeout) {
    int g;
    while (next_task(g, false) == Task::Write) write_piece(g);
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return written_[p] == pass_[p].n || blocked_; });
  }

  // Wakes the workers waiting for writes, to see a stop.
  void wake() {
    { std::lock_guard<std::mutex> lock(mu_); }
    cv_.notify_all();
  }

  // After the workers have ended: what is finished of the open pass is
  // written here (a stopped piece up to its first unfinished pixel).
  void flush() {
    open(open_);
    int g;
    while (next_task(g, false) == Task::Write) write_piece(g);
  }
  int commit_end(int p) const { return commit_end_[p]; }
  bool has_pixel(int p) const { return has_[p]; }
  ComplexValue c_after(int p) const { return c_after_[p]; }
  bool changed() const { return changed_; }

 private:
  struct Record {
    int done = 0;
    ComplexValue c_last{0, 0};
    bool changed = false;
    bool finished = false;
  };

  enum class Task { Write, Compute, Done };

  // The next thing to do: a claimed piece to write, else (for workers) a
  // piece to compute, else wait for writes until there can be none.
  Task next_task(int& g, bool worker) {
    std::unique_lock<std::mutex> lock(mu_);
    const int total = static_cast<int>(pass_of_.size());
    for (;;) {
      if (write_next_ < cursor_) {
        g = write_next_++;
        return Task::Write;
      }
      if (!worker) return Task::Done;
      const bool stopped = ctx_.abort->load(std::memory_order_relaxed) || ctx_.halt.load(std::memory_order_relaxed);
      if (!stopped && next_compute_ < total) {
        g = next_compute_++;
        return Task::Compute;
      }
      if (stopped || blocked_ || cursor_ == total) return Task::Done;
      cv_.wait(lock);
    }
  }

  // Under mu_: commits the finished pieces that follow the committed ones
  // within the open passes, up to a stopped or changing one; they are
  // then there to be written.
  void claim() {
    const int total = static_cast<int>(pass_of_.size());
    const int from = cursor_;
    while (!blocked_ && cursor_ < total && rec_[static_cast<size_t>(cursor_)].finished &&
           pass_of_[static_cast<size_t>(cursor_)] <= open_) {
      const Record& q = rec_[static_cast<size_t>(cursor_)];
      const int p = pass_of_[static_cast<size_t>(cursor_)];
      const Pass& ps = pass_[p];
      const int b = (cursor_ - ps.first) * ps.piece, len = std::min(ps.n, b + ps.piece) - b;
      commit_end_[p] = b + q.done;
      if (q.done > 0) {
        c_after_[p] = q.c_last;
        has_[p] = true;
      }
      ++cursor_;
      if (q.changed) changed_ = true;
      if (q.done < len || q.changed) blocked_ = true;
    }
    if (cursor_ != from || blocked_ || cursor_ == total) cv_.notify_all();
  }

  // Writes one committed piece (its blocks are its own, so outside the
  // lock), then counts it as written.
  void write_piece(int g) {
    const int p = pass_of_[static_cast<size_t>(g)];
    const Pass& ps = pass_[p];
    const int b = (g - ps.first) * ps.piece;
    write_span(ps, b, b + rec_[static_cast<size_t>(g)].done);
    std::lock_guard<std::mutex> lock(mu_);
    written_[p] += rec_[static_cast<size_t>(g)].done;
    if (written_[p] == ps.n) cv_.notify_all();
  }

  void write_span(const Pass& ps, int b, int e) const {
    const int block = block_size(ps.kr, ps.kc);
    const unsigned char* src = stage_ + ps.offset;
    for (int i = b; i < e; ++i) {
      const int col = ps.kc + 4 * (i % ps.ncols), row = ps.kr + 4 * (i / ps.ncols);
      const unsigned char v = src[i];
      if (block == 1) {
        r_.line[row][col] = v;
      } else {
        const int x1 = std::min(col + block, wcols_), y1 = std::min(row + block, wrows_);
        for (int y = row; y < y1; ++y)
          for (int x = col; x < x1; ++x) r_.line[y][x] = v;
      }
    }
  }

  Context& ctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster& r_;
  const int wcols_, wrows_;
  unsigned char* stage_;
  const ComplexValue c0_;
  Pass pass_[16];
  std::vector<int> pass_of_;
  std::vector<Record> rec_;
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = -1, cursor_ = 0, write_next_ = 0, next_compute_ = 0;
  bool blocked_ = false, changed_ = false;
  int written_[16] = {};
  int commit_end_[16] = {};
  bool has_[16] = {};
  ComplexValue c_after_[16] = {};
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
  // Every pass's colours, in pass order.
  std::vector<unsigned char> stage(static_cast<size_t>(wcols) * static_cast<size_t>(wrows));

  // The last pixel computed so far, with the state the sequential scheme
  // has right after it.
  struct Last {
    bool any = false;
    int kr = 0, kc = 0, col = 0, row = 0;
    double num_pixls = 0;
    ComplexValue c{0, 0};
  } last;

  bool stopping = false, sequential = false;
  // The passes run ahead on the workers as one queue; on a stop, and when
  // a pixel changes the carried c, the queue is stopped (and, for the
  // latter, the rest of the render goes in pass order).
  Pipeline pipe(ctx, locals, r, wcols, wrows, stage.data(), s.c, pool.size());
  bool pipelined = true;
  pool.start([&pipe](int w) { pipe.work(w); });
  auto stop_pipeline = [&] {
    if (!pipelined) return;
    abort.store(true, std::memory_order_relaxed);
    pipe.wake();
    pool.wait();
    pipe.flush();
    pipelined = false;
  };
  for (s.kr = 0; s.kr < 4; s.kr++) {
    for (s.kc = 0; s.kc < 4; s.kc++) {
      host.before_pass();
      const int p = s.kr * 4 + s.kc;
      const double base = s.num_pixls;
      const int ncols_full = lattice(maxcol, s.kc), nrows_full = lattice(maxrow, s.kr);
      const int ncols = lattice(wcols, s.kc), nrows = lattice(wrows, s.kr);
      const int n = ncols * nrows;
      int done_end = 0;
      ComplexValue c_start = s.c;
      if (pipelined) {
        pipe.open(p);
        for (;;) {
          const bool written = pipe.wait_pass(p, kPollInterval);
          if (!stopping && host.poll()) {
            stopping = true;
            abort.store(true, std::memory_order_relaxed);
          }
          if (written || ctx.halt.load(std::memory_order_relaxed)) break;
        }
        const bool halted = ctx.halt.load();
        if (stopping || halted) stop_pipeline();
        done_end = pipe.commit_end(p);
        if (pipe.has_pixel(p)) c_start = pipe.c_after(p);
        if (halted && !stopping) {
          // A pixel changed the carried c (in this pass or a later one):
          // from the first pixel not yet written, the order counts.
          abort.store(false);
          ctx.halt.store(false);
          sequential = rep.sequential = true;
        }
      } else if (n == 0) {
        stopping = host.poll();
      }
      const int piece = std::clamp(n / (pool.size() * 8), 16, 1024);
      while (!pipelined && !stopping && done_end < n) {
        PassRun run(ctx, locals, r, wcols, wrows, stage.data(), s.kr, s.kc, ncols, nrows, done_end, sequential,
                    c_start, piece);
        stopping = run_polled(pool, [&run](int w) { run.work(w); }, host, abort, stopping);
        if (run.commit_end() > done_end) c_start = run.c_after();
        done_end = run.commit_end();
        if (stopping || !run.changed()) break;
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
        stop_pipeline();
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
  if (pipelined) pool.wait();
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
