#include "engine/engine.h"
#include "engine/deep/deep_attach.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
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
  bool eager_second = false;
  std::atomic<bool> halt{false};  // a pixel changed the carried c: take no more pieces
};

struct WorkerLocal {
  Orbit o;
  std::vector<PixelPos> px;
  LaneStats stats;
  bool used_lanes = false;
};

// The grid points b .. e - 1 of pass (kr, kc), ncols to a row, in pass
// order, into px.
void grid_positions(int kr, int kc, int ncols, int b, int e, std::vector<PixelPos>& px) {
  px.resize(static_cast<size_t>(e - b));
  if (e <= b) return;
  int ci = b % ncols, ri = b / ncols;
  for (PixelPos& q : px) {
    q = PixelPos{kc + 4 * ci, kr + 4 * ri};
    if (++ci == ncols) {
      ci = 0;
      ++ri;
    }
  }
}

// The colours v[0 .. e - b) of the grid points b .. e - 1 of pass (kr, kc)
// into the raster, each with the
// pass's block fill clipped to wcols x wrows. A run of grid points on one
// row fills its blocks in whole words; the 4 x 4 blocks of the first pass
// cover their rows completely, so their first row is copied to the others.
void write_grid(const Raster& r, int wcols, int wrows, int kr, int kc, int ncols, const unsigned char* v, int b,
                int e) {
  if (e <= b) return;
  const int block = block_size(kr, kc);
  int ci = b % ncols, ri = b / ncols;
  while (b < e) {
    const int len = std::min(e - b, ncols - ci);
    const int row = kr + 4 * ri, x0 = kc + 4 * ci;
    unsigned char* line = r.line[row];
    if (block == 1) {
      for (int k = 0; k < len; ++k) line[x0 + 4 * k] = v[k];
    } else {
      // Blocks end on multiples of 4; only the last one can pass wcols.
      const int x_end = std::min(x0 + 4 * (len - 1) + block, wcols);
      const int whole = x0 + 4 * (len - 1) + block <= wcols ? len : len - 1;
      const int y1 = std::min(row + block, wrows);
      for (int y = row; y < y1; ++y) {
        unsigned char* ln = r.line[y];
        if (block == 4 && y > row) {
          std::memcpy(ln + x0, line + x0, static_cast<size_t>(x_end - x0));
          continue;
        }
        for (int k = 0; k < whole; ++k) {
          unsigned char* q = ln + x0 + 4 * k;
          if (block == 4) {
            const std::uint32_t w = v[k] * 0x01010101u;
            std::memcpy(q, &w, 4);
          } else if (block == 2) {
            const std::uint16_t w = static_cast<std::uint16_t>(v[k] * 0x0101u);
            std::memcpy(q, &w, 2);
          } else {
            q[0] = q[1] = q[2] = v[k];
          }
        }
        if (whole < len)
          for (int x = x0 + 4 * whole; x < x_end; ++x) ln[x] = v[whole];
      }
    }
    b += len;
    v += len;
    ci = 0;
    ++ri;
  }
}

struct SpanResult {
  int done = 0;  // pixels finished from the start of the span
  ComplexValue c_last{0, 0};
  bool changed = false;  // the last finished pixel changed the carried c
};

// Computes the pixels wl.px[0 .. n-1] into out[0 .. n-1] until the render
// stops. Chained: the pixels read c one after another, from c_start;
// otherwise each reads c_start and stops the span after a pixel that
// changes a carried c (what follows it depends on the order).
SpanResult compute_span(const Context& ctx, WorkerLocal& wl, int n, unsigned char* out, bool chained,
                        ComplexValue c_start) {
  SpanResult res;
  res.c_last = c_start;
  if (ctx.lanes && !chained) {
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
  if (ctx.job.deep && !chained && !ctx.carried) {
    // Deep pixels in one batch (the deep renderer's vector lanes).
    res.done = deep_pixels(ctx.job, wl.px.data(), n, out, res.c_last);
    return res;
  }
  ComplexValue c = c_start;
  for (int i = 0; i < n; ++i) {
    if (ctx.abort->load(std::memory_order_relaxed)) break;
    const PixelPos p = wl.px[static_cast<size_t>(i)];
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

// One pass (kr, kc), its pixels from `begin` to `end`, over the clipped
// grid of ncols x nrows points. Pieces are handed out in order; a finished
// piece is written into the raster only once every piece before it has
// been, so the raster always holds a prefix of the pass in pass order.
class PassRun {
 public:
  PassRun(Context& ctx, std::vector<WorkerLocal>& locals, const Raster& r, int wcols, int wrows,
          unsigned char* stage, int kr, int kc, int ncols, int begin, int end, bool chained, ComplexValue c_start,
          int piece)
      : ctx_(ctx),
        locals_(locals),
        r_(r),
        stage_(stage),
        kr_(kr),
        kc_(kc),
        ncols_(ncols),
        n_(end),
        begin_(begin),
        chained_(chained),
        c_start_(c_start),
        wcols_(wcols),
        wrows_(wrows),
        piece_(chained ? std::max(1, end - begin) : piece),
        pieces_((end - begin + piece_ - 1) / piece_),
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
      grid_positions(kr_, kc_, ncols_, b, e, wl.px);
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
      for (int q = from; q < to; ++q)
        write_grid(r_, wcols_, wrows_, kr_, kc_, ncols_, stage_ + start(q), start(q),
                   start(q) + rec_[static_cast<size_t>(q)].done);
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

  Context& ctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster& r_;
  unsigned char* stage_;
  const int kr_, kc_, ncols_, n_, begin_;
  const bool chained_;
  const ComplexValue c_start_;
  const int wcols_, wrows_, piece_, pieces_;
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
// every piece before it has been committed, so the raster always holds a
// prefix of the pass order, and the workers never wait at a pass's end.
//
// Lock-free on the way of the pieces: computing takes the next piece by
// an atomic counter; a finished piece is committed (in order, within the
// open passes) by whichever thread holds the commit flag, which looks
// again after letting it go, so no finished piece is left behind; the
// committed pieces are taken for writing by an atomic cursor. Only idle
// workers and the waiting host sleep, each on its own condition.
//
// Without worker threads the calling thread does it all: wait_pass
// computes and writes the open pass's pieces itself, in slices of the
// poll interval.
class Pipeline {
 public:
  struct Pass {
    int kr = 0, kc = 0, ncols = 0, n = 0, offset = 0, piece = 1, first = 0, count = 0;
  };

  Pipeline(Context& ctx, std::vector<WorkerLocal>& locals, const Raster& r, int wcols, int wrows,
           unsigned char* stage, ComplexValue c0, int threads, bool on_caller)
      : ctx_(ctx), locals_(locals), r_(r), wcols_(wcols), wrows_(wrows), stage_(stage), c0_(c0), self_(on_caller) {
    int offset = 0, first = 0;
    for (int p = 0; p < 16; ++p) {
      Pass& ps = pass_[p];
      ps.kr = p / 4;
      ps.kc = p % 4;
      ps.ncols = lattice(wcols, ps.kc);
      ps.n = ps.ncols * lattice(wrows, ps.kr);
      ps.offset = offset;
      // The first pass in small pieces, so that it ends soon after its last
      // pixels are taken; the later ones, computed ahead, in longer pieces,
      // for fewer half-empty vectors at the pieces' ends.
      ps.piece = on_caller ? (ctx.lanes ? kCallerLanePiece : kCallerPiece)
                 : p == 0  ? std::clamp(ps.n / (threads * 16), 16, 1024)
                           : std::clamp(ps.n / (threads * 8), 16, 4096);
      ps.first = first;
      ps.count = (ps.n + ps.piece - 1) / ps.piece;
      offset += ps.n;
      first += ps.count;
      for (int q = 0; q < ps.count; ++q) pass_of_.push_back(p);
    }
    total_ = first;
    rec_.reset(new Record[static_cast<size_t>(total_)]);
  }

  // A worker: writes committed pieces first, then computes the next piece;
  // with nothing to compute it stays to help with the writes until the
  // whole render is written (or stopped).
  void work(int worker) {
    WorkerLocal& wl = locals_[static_cast<size_t>(worker)];
    for (;;)
      if (!step(wl, true) && !idle_wait()) return;
  }

  // On the calling thread: pass p may be written from now on.
  void open(int p) {
    open_.store(p);
    advance();
  }

  // Until pass p is written whole or the queue is blocked (a stop or a
  // changed c), up to `timeout`: true then. The caller helps with the
  // writes (without workers it does all the work).
  bool wait_pass(int p, std::chrono::microseconds timeout) {
    if (self_) {
      const auto until = std::chrono::steady_clock::now() + timeout;
      while (!pass_done(p))
        if (!step(locals_[0], false) || std::chrono::steady_clock::now() >= until) break;
      return pass_done(p);
    }
    int g;
    while (take_write(g)) write_piece(g);
    std::unique_lock<std::mutex> lock(host_mu_);
    return host_cv_.wait_for(lock, timeout, [&] { return pass_done(p); });
  }

  // Wakes the idle workers, to see a stop.
  void wake() {
    { std::lock_guard<std::mutex> lock(work_mu_); }
    work_cv_.notify_all();
  }

  // After the workers have ended: what is finished of the open passes is
  // written here (a stopped piece up to its first unfinished pixel).
  void flush() {
    advance();
    int g;
    while (take_write(g)) write_piece(g);
  }
  int commit_end(int p) const { return commit_end_[p]; }
  bool has_pixel(int p) const { return has_[p]; }
  ComplexValue c_after(int p) const { return c_after_[p]; }
  bool changed() const { return changed_; }
  int second_pieces() const { return seconds_.load(); }

 private:
  // Pixels of a piece on the calling thread alone: short enough to poll
  // often at a deep view (the lanes need a few vectors' worth).
  static constexpr int kCallerPiece = 8, kCallerLanePiece = 256;
  // A piece is late after this many times the typical piece's time, and
  // at least this long.
  static constexpr long long kLateFactor = 4;
  static constexpr auto kLateWait = std::chrono::microseconds(300);
  static constexpr long long kLateTicks =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLateWait).count();

  struct Record {
    // Set by the computation that publishes the piece, before `finished`.
    int done = 0;
    ComplexValue c_last{0, 0};
    bool changed = false;
    const unsigned char* colours = nullptr;
    std::atomic<bool> finished{false};
    std::atomic<bool> published{false};  // one of the two computations has its result in
    std::atomic<long long> began{0};     // when the first computation began (clock ticks; 0: not yet)
    std::atomic<bool> second{false};     // a second computation has been started
    std::unique_ptr<unsigned char[]> spare;  // the second computation's colours
  };

  static long long ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  bool stopped() const {
    return ctx_.abort->load(std::memory_order_relaxed) || ctx_.halt.load(std::memory_order_relaxed);
  }
  bool pass_done(int p) const {
    return written_[p].load() == pass_[p].n || blocked_.load() || ctx_.halt.load();
  }

  // One piece of work: a committed piece to write, else a late piece to
  // compute a second time, else a piece to compute (`ahead`: of any pass;
  // else only of the open passes, for the lone caller). False when there
  // is none now.
  bool step(WorkerLocal& wl, bool ahead) {
    int g;
    if (take_write(g)) {
      write_piece(g);
      return true;
    }
    if (stopped()) return false;
    if (ahead && take_late(g)) {
      compute_piece(wl, g, true);
      return true;
    }
    if (ahead) {
      g = next_compute_.fetch_add(1, std::memory_order_relaxed);
      if (g >= total_) return false;
    } else {
      g = next_compute_.load(std::memory_order_relaxed);
      if (g >= total_ || pass_of_[static_cast<size_t>(g)] > open_.load()) return false;
      next_compute_.store(g + 1, std::memory_order_relaxed);
    }
    compute_piece(wl, g, false);
    return true;
  }

  // The piece that holds up the open pass, when its worker has had it far
  // longer than pieces take (a worker the system has put aside for a
  // while): then another worker computes it too, into spare memory, and
  // whichever finishes first gives the piece its colours (the same ones).
  bool take_late(int& g) {
    const int c = cursor_.load();
    if (c >= total_ || pass_of_[static_cast<size_t>(c)] > open_.load()) return false;
    Record& rc = rec_[static_cast<size_t>(c)];
    const long long began = rc.began.load();
    if (began == 0 || rc.finished.load() || rc.second.load()) return false;
    if (!ctx_.eager_second) {
      const long long pieces = pieces_timed_.load(std::memory_order_relaxed);
      if (pieces < 4) return false;
      const long long typical = piece_ticks_.load(std::memory_order_relaxed) / pieces;
      if (ticks() - began < std::max(kLateFactor * typical, kLateTicks)) return false;
    }
    if (rc.second.exchange(true)) return false;
    seconds_.fetch_add(1, std::memory_order_relaxed);
    g = c;
    return true;
  }

  void compute_piece(WorkerLocal& wl, int g, bool second) {
    const Pass& ps = pass_[pass_of_[static_cast<size_t>(g)]];
    const int b = (g - ps.first) * ps.piece, e = std::min(ps.n, b + ps.piece);
    Record& rc = rec_[static_cast<size_t>(g)];
    const long long t0 = ticks();
    unsigned char* out = stage_ + ps.offset + b;
    if (second) {
      rc.spare.reset(new unsigned char[static_cast<size_t>(e - b)]);
      out = rc.spare.get();
    } else {
      rc.began.store(t0);
    }
    const long long repeats = wl.stats.repeats;
    grid_positions(ps.kr, ps.kc, ps.ncols, b, e, wl.px);
    const SpanResult res = compute_span(ctx_, wl, e - b, out, false, c0_);
    if (rc.published.exchange(true)) {
      // The other computation came first; this one counts for nothing.
      wl.stats.repeats = repeats;
      return;
    }
    if (!second) {
      // A piece whose worker was put aside counts as a slow one, not more,
      // so that the typical time stays what computing takes.
      const long long timed = pieces_timed_.load(std::memory_order_relaxed);
      long long took = ticks() - t0;
      if (timed >= 4) took = std::min(took, kLateFactor * piece_ticks_.load(std::memory_order_relaxed) / timed);
      piece_ticks_.fetch_add(took, std::memory_order_relaxed);
      pieces_timed_.fetch_add(1, std::memory_order_relaxed);
    }
    rc.done = res.done;
    rc.c_last = res.c_last;
    rc.changed = res.changed;
    rc.colours = out;
    rc.finished.store(true);
    if (res.changed) {
      ctx_.halt.store(true);
      notify_host();
    }
    advance();
  }

  // Nothing to do now: sleeps until a piece is there to write, or a
  // while; false when there can be none any more (stopped, blocked or all
  // committed).
  bool idle_wait() {
    std::unique_lock<std::mutex> lock(work_mu_);
    idle_.fetch_add(1);
    bool more = true;
    for (;;) {
      if (write_next_.load() < cursor_.load()) break;
      if (stopped() || blocked_.load() || cursor_.load() == total_) {
        more = false;
        break;
      }
      // Awake now and then to take over a late piece.
      if (work_cv_.wait_for(lock, kLateWait) == std::cv_status::timeout) break;
    }
    idle_.fetch_sub(1);
    return more;
  }

  // Commits the finished pieces that follow the committed ones within the
  // open passes, up to a stopped or changing one; they are then there to
  // be written. One thread at a time (the commit flag); a thread that
  // finds the flag taken leaves its piece to the holder, who looks again
  // after letting go of it.
  void advance() {
    for (;;) {
      bool busy = false;
      if (!committing_.compare_exchange_strong(busy, true)) return;
      const int from = cursor_.load(std::memory_order_relaxed);
      const int open = open_.load();
      int c = from;
      bool blocked = blocked_.load(std::memory_order_relaxed);
      while (!blocked && c < total_ && pass_of_[static_cast<size_t>(c)] <= open &&
             rec_[static_cast<size_t>(c)].finished.load(std::memory_order_acquire)) {
        const Record& q = rec_[static_cast<size_t>(c)];
        const int p = pass_of_[static_cast<size_t>(c)];
        const Pass& ps = pass_[p];
        const int b = (c - ps.first) * ps.piece, len = std::min(ps.n, b + ps.piece) - b;
        commit_end_[p] = b + q.done;
        if (q.done > 0) {
          c_after_[p] = q.c_last;
          has_[p] = true;
        }
        ++c;
        if (q.changed) changed_ = true;
        if (q.done < len || q.changed) blocked = true;
      }
      if (blocked) blocked_.store(true);
      cursor_.store(c);
      committing_.store(false);
      if (c != from || blocked) {
        if (idle_.load() > 0) wake();
        if (blocked) notify_host();
      }
      if (blocked || c == total_ || pass_of_[static_cast<size_t>(c)] > open_.load() ||
          !rec_[static_cast<size_t>(c)].finished.load())
        return;
    }
  }

  bool take_write(int& g) {
    int w = write_next_.load();
    while (w < cursor_.load())
      if (write_next_.compare_exchange_weak(w, w + 1)) {
        g = w;
        return true;
      }
    return false;
  }

  // Writes one committed piece (its blocks are its own), then counts it.
  void write_piece(int g) {
    const int p = pass_of_[static_cast<size_t>(g)];
    const Pass& ps = pass_[p];
    const Record& rc = rec_[static_cast<size_t>(g)];
    const int b = (g - ps.first) * ps.piece, done = rc.done;
    write_grid(r_, wcols_, wrows_, ps.kr, ps.kc, ps.ncols, rc.colours, b, b + done);
    if (written_[p].fetch_add(done) + done == ps.n) notify_host();
  }

  void notify_host() {
    { std::lock_guard<std::mutex> lock(host_mu_); }
    host_cv_.notify_one();
  }

  Context& ctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster& r_;
  const int wcols_, wrows_;
  unsigned char* stage_;
  const ComplexValue c0_;
  const bool self_;
  Pass pass_[16];
  std::vector<int> pass_of_;
  int total_ = 0;
  std::unique_ptr<Record[]> rec_;
  std::atomic<int> open_{-1}, cursor_{0}, write_next_{0}, next_compute_{0}, idle_{0};
  std::atomic<long long> piece_ticks_{0}, pieces_timed_{0};
  std::atomic<int> seconds_{0};
  std::atomic<bool> committing_{false}, blocked_{false};
  std::atomic<int> written_[16] = {};
  // Written under the commit flag; read once the pass is written or the
  // workers have ended.
  bool changed_ = false;
  int commit_end_[16] = {};
  bool has_[16] = {};
  ComplexValue c_after_[16] = {};
  std::mutex work_mu_, host_mu_;
  std::condition_variable work_cv_, host_cv_;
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
  ctx.eager_second = cfg.eager_second;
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
  // No worker started: the calling thread computes, in short slices.
  const bool on_caller = pool.threads() == 0;

  const int maxcol = s.maxcol, maxrow = s.maxrow;
  const int wcols = std::max(0, std::min(maxcol, r.w)), wrows = std::max(0, std::min(maxrow, r.h));
  // Every pass's colours, in pass order (kept by the pool from render to
  // render: a fresh block would cost its page faults every time).
  unsigned char* stage = pool.scratch(static_cast<size_t>(wcols) * static_cast<size_t>(wrows));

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
  Pipeline pipe(ctx, locals, r, wcols, wrows, stage, s.c, pool.size(), on_caller);
  bool pipelined = true;
  if (!on_caller) pool.start([&pipe](int w) { pipe.work(w); });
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
          if (host.poll()) {
            stopping = true;
            break;
          }
          if (written) break;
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
        // The lone caller goes in slices, to poll in between.
        const int end = on_caller ? std::min(n, done_end + 8) : n;
        PassRun run(ctx, locals, r, wcols, wrows, stage, s.kr, s.kc, ncols, done_end, end, sequential, c_start,
                    piece);
        stopping = run_polled(pool, [&run](int w) { run.work(w); }, host, abort, stopping);
        if (run.commit_end() > done_end) c_start = run.c_after();
        done_end = run.commit_end();
        if (stopping) break;
        if (run.changed()) {
          sequential = rep.sequential = true;
          ctx.halt.store(false);
        } else if (done_end < end) {
          break;
        }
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
        rep.second_pieces = pipe.second_pieces();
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
  rep.second_pieces = pipe.second_pieces();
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
      wl.px.resize(static_cast<size_t>(cols));
      for (int i = 0; i < cols; ++i) wl.px[static_cast<size_t>(i)] = PixelPos{i, row};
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
