#include "engine/engine.h"
#include "engine/deep/deep_attach.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  LaneStats stats;
  bool used_lanes = false;
  // The positions of the pixels at hand, the calling thread's own: kept
  // from render to render (a fresh block for each costs its page faults
  // there, and freeing it on another thread at the next render's start).
  static std::vector<PixelPos>& px() {
    thread_local std::vector<PixelPos> positions;
    return positions;
  }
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

// Rows row .. y1 - 1 from x0 on: 4 bytes of each of v[0 .. n). The first
// pass writes a whole picture's worth of these, into memory last written
// on other cores (or not in any cache): the rows are streamed past the
// caches, so that no line has to be read first.
void fill_blocks4(const Raster& r, int row, int y1, int x0, const unsigned char* v, int n) {
#if defined(__SSE2__)
  constexpr int kChunk = 256;  // colours at a time: 1 KiB of bytes
  alignas(16) unsigned char run[4 * kChunk];
  bool streamed = false;
  for (int k0 = 0; k0 < n; k0 += kChunk) {
    const int m = std::min(kChunk, n - k0);
    int k = 0;
    for (; k + 16 <= m; k += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k0 + k));
      const __m128i lo = _mm_unpacklo_epi8(c, c), hi = _mm_unpackhi_epi8(c, c);
      unsigned char* q = run + 4 * k;
      _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(lo, lo));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), _mm_unpackhi_epi16(lo, lo));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 32), _mm_unpacklo_epi16(hi, hi));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 48), _mm_unpackhi_epi16(hi, hi));
    }
    for (; k < m; ++k) std::memset(run + 4 * k, v[k0 + k], 4);
    const int bytes = 4 * m;
    for (int y = row; y < y1; ++y) {
      unsigned char* d = r.line[y] + x0 + 4 * k0;
      // Up to the first 16-byte boundary, then whole vectors, then the rest.
      int i = std::min(bytes, static_cast<int>((16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15));
      std::memcpy(d, run, static_cast<size_t>(i));
      for (; i + 16 <= bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)));
        streamed = true;
      }
      std::memcpy(d + i, run + i, static_cast<size_t>(bytes - i));
    }
  }
  // The streamed bytes are seen before what follows (the piece counted
  // as written, the host reading the raster).
  if (streamed) _mm_sfence();
#else
  for (int y = row; y < y1; ++y)
    for (int k = 0; k < n; ++k) std::memset(r.line[y] + x0 + 4 * k, v[k], 4);
#endif
}

// The colours of the grid points b .. e - 1 of pass (kr, kc) into the
// raster, each with the pass's block fill clipped to wcols x wrows. The
// colours are v[0 .. e - b), or with a stride (a group of passes' colours
// in row order) v[stride * i] along a row and `pitch` from row to row. A
// run of grid points on one row fills its blocks in whole words; the 4 x 4
// blocks of the first pass are streamed (fill_blocks4), and the first row
// of a clipped one is copied to its others.
void write_grid(const Raster& r, int wcols, int wrows, int kr, int kc, int ncols, const unsigned char* v, int b,
                int e, int stride = 1, int pitch = 0) {
  if (e <= b) return;
  const int block = block_size(kr, kc);
  int ci = b % ncols, ri = b / ncols;
  while (b < e) {
    const int len = std::min(e - b, ncols - ci);
    const int row = kr + 4 * ri, x0 = kc + 4 * ci;
    unsigned char* line = r.line[row];
    if (block == 1) {
      for (int k = 0; k < len; ++k) line[x0 + 4 * k] = v[stride * k];
    } else {
      // Blocks end on multiples of 4; only the last one can pass wcols.
      const int x_end = std::min(x0 + 4 * (len - 1) + block, wcols);
      const int whole = x0 + 4 * (len - 1) + block <= wcols ? len : len - 1;
      const int y1 = std::min(row + block, wrows);
      if (block == 4 && stride == 1 && whole > 0) {
        fill_blocks4(r, row, y1, x0, v, whole);
        if (whole < len)
          for (int y = row; y < y1; ++y)
            std::memset(r.line[y] + x0 + 4 * whole, v[whole], static_cast<size_t>(x_end - x0 - 4 * whole));
        b += len;
        v += len;
        ci = 0;
        ++ri;
        continue;
      }
      for (int y = row; y < y1; ++y) {
        unsigned char* ln = r.line[y];
        if (block == 4 && y > row) {
          std::memcpy(ln + x0, line + x0, static_cast<size_t>(x_end - x0));
          continue;
        }
        for (int k = 0; k < whole; ++k) {
          unsigned char* q = ln + x0 + 4 * k;
          const unsigned char c = v[stride * k];
          if (block == 4) {
            const std::uint32_t w = c * 0x01010101u;
            std::memcpy(q, &w, 4);
          } else if (block == 2) {
            const std::uint16_t w = static_cast<std::uint16_t>(c * 0x0101u);
            std::memcpy(q, &w, 2);
          } else {
            q[0] = q[1] = q[2] = c;
          }
        }
        if (whole < len)
          for (int x = x0 + 4 * whole; x < x_end; ++x) ln[x] = v[stride * whole];
      }
    }
    b += len;
    // A strided piece starts at a row's start.
    v += stride == 1 ? len : pitch;
    ci = 0;
    ++ri;
  }
}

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
                        ComplexValue c_start) {
  SpanResult res;
  res.c_last = c_start;
  if (ctx.lanes && !chained) {
    lanes_compute(ctx.job, wl.px().data(), n, c_start, out, *ctx.abort, &wl.stats, ctx.tuning);
    wl.used_lanes = true;
    // Lanes finish out of order: the span is done up to its first gap.
    while (res.done < n && out[res.done] != 255) ++res.done;
    if (res.done > 0 && !ctx.carried) {
      const PixelPos p = wl.px()[static_cast<size_t>(res.done - 1)];
      res.c_last = pixel_constant(ctx.entry_job, p.col, p.row, c_start);
    }
    return res;
  }
  if (ctx.job.deep && !chained && !ctx.carried) {
    // Deep pixels in one batch (the deep renderer's vector lanes).
    res.done = deep_pixels(ctx.job, wl.px().data(), n, out, res.c_last);
    return res;
  }
  ComplexValue c = c_start;
  for (int i = 0; i < n; ++i) {
    if (ctx.abort->load(std::memory_order_relaxed)) break;
    const PixelPos p = wl.px()[static_cast<size_t>(i)];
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
  // What one computation takes: `size` passes from `pass` on, the band of
  // record `rec` in the first of them (the same band in the others).
  struct Unit {
    int pass, rec, size;
    int base = 0;  // a group's colours in the stage, in row order
  };

  // `host`: the calling thread's own context, whose abort flag is to be
  // host_break(), or nullptr when the calling thread only waits.
  Pipeline(WorkerPool& pool, Context& ctx, Context* host, std::vector<WorkerLocal>& locals, const Raster& r,
           int wcols, int wrows, unsigned char* stage, ComplexValue c0, int threads, bool on_caller)
      : ctx_(ctx),
        hctx_(host),
        locals_(locals),
        r_(r),
        wcols_(wcols),
        wrows_(wrows),
        stage_(stage),
        c0_(c0),
        self_(on_caller),
        sit_out_(host && !on_caller ? static_cast<int>(locals.size()) - 1 : -1),
        // The lanes take a group of passes on the same rows as one row of
        // pixels: neighbours, for which they run faster than for pixels
        // 4 apart (and the pieces end at the picture's edge).
        grouped_(ctx.lanes && !on_caller && !ctx.job.deep) {
    int offset = 0, first = 0, band_rows = 1;
    for (int p = 0; p < 16; ++p) {
      Pass& ps = pass_[p];
      ps.kr = p / 4;
      ps.kc = p % 4;
      ps.ncols = lattice(wcols, ps.kc);
      ps.n = ps.ncols * lattice(wrows, ps.kr);
      ps.offset = offset;
      // The first pass in pieces of about a twelfth of a worker's share, so
      // that it ends soon after its last pixels are taken (smaller ones
      // measured slower: each piece costs its bookkeeping on lines that
      // every worker writes); the later ones, computed ahead, in longer
      // pieces, for fewer half-empty vectors at the pieces' ends.
      ps.piece = on_caller ? (ctx.lanes ? kCallerLanePiece : kCallerPiece)
                 : p == 0  ? std::clamp(ps.n / (threads * 12), 16, 1536)
                           : std::clamp(ps.n / (threads * 8), 16, 4096);
      if (grouped_ && p > 0) {
        // Bands of grid rows, as many rows in each pass of a group (the
        // passes of a group have the same rows).
        if (const int size = group_size_from(p)) {
          const int len = size * std::max(1, ps.ncols);
          band_rows = std::max(1, std::clamp(ps.n * size / (threads * 8), 16, 8192) / len);
        }
        ps.piece = band_rows * std::max(1, ps.ncols);
      }
      ps.first = first;
      ps.count = (ps.n + ps.piece - 1) / ps.piece;
      offset += ps.n;
      first += ps.count;
    }
    total_ = first;
    // The units of computing: the first pass's pieces, then (grouped) each
    // band of every group of passes on the same rows, else every piece.
    // A group's colours go to the stage in its own order, band after
    // band, after the first pass's.
    units_total_ = total_;
    if (grouped_) {
      units_total_ = pass_[0].count;
      int base = pass_[0].n;
      for (int k = 0; k < 4; ++k) {
        Group& gr = group_[k];
        gr.pass = k == 0 ? 1 : 4 * k;
        gr.size = group_size_from(gr.pass);
        gr.first_unit = units_total_;
        const Pass& p0 = pass_[gr.pass];
        gr.base = base;
        int len = 0;
        for (int j = 0; j < gr.size; ++j) len += pass_[gr.pass + j].ncols;
        gr.band = p0.ncols > 0 ? len * (p0.piece / p0.ncols) : 0;
        base += len * lattice(wrows, p0.kr);
        units_total_ += p0.count;
      }
    }
    // In memory the pool keeps: a fresh block of this size would cost its
    // page faults on every render. Only the first pass's records are made
    // here, the others later (make_rest) while the workers start: the
    // memory was last written on other cores, so each record costs a few
    // cache misses, too many to make them all before the first pass.
    static_assert(std::is_trivially_destructible_v<Record>);
    static_assert(alignof(Record) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    rec_ = reinterpret_cast<Record*>(pool.scratch(sizeof(Record) * static_cast<size_t>(total_), 1));
    made_ = std::min(total_, pass_[0].count);
    for (int g = 0; g < made_; ++g) new (rec_ + g) Record;
    if (made_ == total_) rest_.store(kRestMade);
  }

  // The records after the first pass's, made once: by the calling thread
  // after it has woken the workers, or by a worker that needs them first.
  // Returns once they are made; whoever comes second sleeps rather than
  // spins (the maker may be a thread that has no core just then).
  void make_rest() {
    int state = rest_.load(std::memory_order_acquire);
    if (state == kRestMade) return;
    if (state == kRestNone && rest_.compare_exchange_strong(state, kRestMaking, std::memory_order_acquire)) {
      for (int g = made_; g < total_; ++g) new (rec_ + g) Record;
      made_ = total_;
      rest_.store(kRestMade, std::memory_order_release);
      rest_.notify_all();
      return;
    }
    while ((state = rest_.load(std::memory_order_acquire)) != kRestMade) rest_.wait(state, std::memory_order_acquire);
  }

  ~Pipeline() {
    // Only a second computation leaves memory to free.
    if (seconds_.load() > 0)
      for (int g = 0; g < made_; ++g) delete[] rec_[g].spare;
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // A worker: writes committed pieces first, then computes the next piece;
  // with nothing to compute it stays to help with the writes until the
  // whole render is written (or stopped).
  void work(int worker) {
    // The calling thread takes this worker's core.
    if (worker == sit_out_) return;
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
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Cleared before the pass is looked at: a pass ended after this
      // look breaks the computation below.
      host_break_.store(false);
      while (write_one()) {
      }
      if (pass_done(p)) return true;
      if (!hctx_ || stopped() || std::chrono::steady_clock::now() >= until) break;
      const auto slice_end =
          slice_.count() > 0 ? std::chrono::steady_clock::now() + slice_ : until + timeout;
      if (!host_compute(slice_end)) {
        // Nothing to compute: awake while the passes end one after
        // another (the workers write them).
        while (!pass_done(p) && ticks() - progress_.load(std::memory_order_relaxed) < kAwakeTicks &&
               std::chrono::steady_clock::now() < until) {
          if (write_next_.load() < cursor_.load()) break;
          cpu_relax();
        }
        if (write_next_.load() >= cursor_.load()) break;
      }
    }
    std::unique_lock<std::mutex> lock(host_mu_);
    return host_cv_.wait_until(lock, until, [&] { return pass_done(p); });
  }

  std::atomic<bool>& host_break() { return host_break_; }
  // The workers that take part (the calling thread takes the last one's
  // core when it computes).
  int workers() const { return sit_out_ >= 0 ? sit_out_ : static_cast<int>(locals_.size()); }
  // Before the workers start: the calling thread only waits.
  void host_waits() {
    hctx_ = nullptr;
    sit_out_ = -1;
  }

  // For the ticker, now and then: the calling thread's computation stops
  // once it has run past its time (a long orbit), so that it polls.
  void tick() {
    const long long u = host_until_.load();
    if (u != 0 && ticks() >= u) host_break_.store(true);
  }

  // Wakes the idle workers, to see a stop.
  void wake() {
    { std::lock_guard<std::mutex> lock(work_mu_); }
    work_cv_.notify_all();
  }

  // After the workers have ended: what is finished of the open passes is
  // written here (a stopped piece up to its first unfinished pixel).
  void flush() {
    publish_host_piece();
    advance();
    int g;
    while (take_write(g)) write_piece(g);
  }

  void publish_host_piece() {
    if (host_u_ >= 0) {
      // The calling thread's piece, as far as it got.
      const Unit un = unit(host_u_);
      if (un.size > 1) {
        publish_group(un, host_res_.done);
      } else if (!rec_[static_cast<size_t>(un.rec)].published.exchange(true)) {
        publish(un.rec, host_res_, stage_ + piece_begin(un.rec), true);
      }
      host_u_ = -1;
    }
  }
  // After a stop, while workers may still be in their orbits (one the
  // system has put aside can take long to see the stop): commits what is
  // finished, the calling thread alone from now on, writes it, and closes
  // the raster; what the workers finish later goes nowhere. The pipeline
  // must then outlive them (the pool's task holds it).
  void close() {
    publish_host_piece();
    // The commit flag for good: nobody else commits from now on.
    for (bool busy = false; !committing_.compare_exchange_weak(busy, true); busy = false) cpu_relax();
    commit_held(cursor_.load());
    closed_.store(true);
    // Writes in progress end; none starts any more.
    while (writing_.load() != 0) cpu_relax();
    int g;
    while (take_write(g)) write_piece(g);
  }

  int commit_end(int p) const { return commit_end_[p]; }
  bool has_pixel(int p) const { return has_[p]; }
  ComplexValue c_after(int p) const {
    const Record& q = rec_[static_cast<size_t>(c_rec_[p])];
    if (!q.lazy_c) return q.c_last;
    const Pass& ps = pass_[p];
    const int i = piece_start(ps, c_rec_[p] - ps.first) + q.done - 1;
    return pixel_constant(ctx_.entry_job, ps.kc + 4 * (i % ps.ncols), ps.kr + 4 * (i / ps.ncols), c0_);
  }
  bool changed() const { return changed_; }
  int second_pieces() const { return seconds_.load(); }
  int caller_breaks() const { return breaks_; }
  // For tests: the calling thread's computations run this long at most.
  void set_slice(std::chrono::microseconds slice) { slice_ = slice; }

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
  // Idle threads stay awake this long after the last commit once nothing
  // is left to compute.
  static constexpr long long kAwakeTicks =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::microseconds(200)).count();

  // Small: a render sets up a few thousand of them.
  struct Record {
    // Set by the computation that publishes the piece, before `finished`.
    ComplexValue c_last{0, 0};
    const unsigned char* colours = nullptr;
    unsigned char* spare = nullptr;          // the second computation's colours (owned)
    std::atomic<long long> began{0};         // when the first computation began (clock ticks; 0: not yet)
    int done = 0;
    int work = 0;   // the pixels of that computation (set before `began`)
    int pitch = 0;  // as write_grid reads the colours
    std::uint8_t stride = 1;
    bool changed = false;
    bool lazy_c = false;  // c_last is that of the last finished pixel, not worked out
    std::atomic<bool> finished{false};
    std::atomic<bool> published{false};  // one of the two computations has its result in
    std::atomic<bool> second{false};     // a second computation has been started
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
    if (write_one()) return true;
    if (stopped()) return false;
    if (ahead && take_late(g)) {
      compute_piece(wl, g, true);
      return true;
    }
    if (ahead) {
      g = next_compute_.fetch_add(1, std::memory_order_relaxed);
      if (g >= units_total_) return false;
    } else {
      g = next_compute_.load(std::memory_order_relaxed);
      if (g >= units_total_ || unit(g).pass > open_.load()) return false;
      next_compute_.store(g + 1, std::memory_order_relaxed);
    }
    const Unit u = unit(g);
    if (u.pass > 0) make_rest();
    if (u.size == 1) {
      compute_piece(wl, u.rec, false);
    } else {
      const long long t0 = ticks();
      begin_unit(u, t0);
      const int done = compute_group(ctx_, wl, u, 0);
      time_piece(t0, done);
      publish_group(u, done);
    }
    return true;
  }

  // The groups of passes on the same rows are 1-3, 4-7, 8-11 and 12-15:
  // the size of the one that pass p begins, else 0.
  static int group_size_from(int p) { return p == 1 ? 3 : p == 4 || p == 8 || p == 12 ? 4 : 0; }

  // Where piece k of a pass begins and ends in it.
  static int piece_start(const Pass& ps, int k) { return k * ps.piece; }
  static int piece_end(const Pass& ps, int k) { return std::min(ps.n, piece_start(ps, k + 1)); }

  // The pass that record g belongs to.
  int pass_of(int g) const {
    int p = 0;
    while (p < 15 && g >= pass_[p + 1].first) ++p;
    return p;
  }

  // Unit u of the computing order.
  Unit unit(int u) const {
    if (!grouped_ || u < pass_[0].count) return Unit{pass_of(u), u, 1};
    int k = 3;
    while (u < group_[k].first_unit) --k;
    const Group& gr = group_[k];
    const int band = u - gr.first_unit;
    return Unit{gr.pass, pass_[gr.pass].first + band, gr.size, gr.base + band * gr.band};
  }

  // Record of the band of unit u in the group's k-th pass.
  int group_rec(const Unit& u, int k) const {
    return pass_[u.pass + k].first + (u.rec - pass_[u.pass].first);
  }

  // A group's rows: the row of band row i, and its pixels in row order
  // (grid column c of the group's k-th pass is pixel S * c + k, S the
  // group's size).
  int group_row(const Unit& u, int i) const {
    const Pass& p0 = pass_[u.pass];
    return p0.kr + 4 * ((u.rec - p0.first) * (p0.piece / p0.ncols) + i);
  }
  int group_row_len(const Unit& u) const {
    int len = 0;
    for (int k = 0; k < u.size; ++k) len += pass_[u.pass + k].ncols;
    return len;
  }
  int group_rows(const Unit& u) const {
    const Pass& p0 = pass_[u.pass];  // the group's first pass has pixels
    const int rows = p0.piece / p0.ncols, ri0 = (u.rec - p0.first) * rows;
    return std::min(rows, lattice(wrows_, p0.kr) - ri0);
  }

  // Computes unit u's pixels (a band of a group of passes, row after row)
  // from `from` on, into the stage up to the first unfinished one; returns
  // how many are finished from the start.
  int compute_group(const Context& c, WorkerLocal& wl, const Unit& u, int from) {
    const int S = u.size, len = group_row_len(u), rows = group_rows(u), n = len * rows;
    const int kc0 = pass_[u.pass].kc;
    wl.px().resize(static_cast<size_t>(n));
    for (int i = 0; i < rows; ++i) {
      const int row = group_row(u, i);
      PixelPos* q = wl.px().data() + static_cast<size_t>(i) * static_cast<size_t>(len);
      if (S == 4) {
        for (int j = 0; j < len; ++j) q[j] = PixelPos{j, row};  // every column
      } else {
        for (int x0 = kc0, j = 0; j < len; x0 += 4)
          for (int k = 0; k < S && j < len; ++k) q[j++] = PixelPos{x0 + k, row};
      }
    }
    unsigned char* col = stage_ + u.base;
    if (from >= n) return n;
    const int finished = lanes_compute(c.job, wl.px().data() + from, n - from, c0_, col + from, *c.abort, &wl.stats,
                                       c.tuning);
    wl.used_lanes = true;
    if (finished == n - from) return n;
    // Lanes finish out of order: the unit is done up to its first gap.
    int f = from;
    while (f < n && col[f] != 255) ++f;
    return f;
  }

  // Publishes the records of unit u from its first `done` pixels, each
  // unless a second computation came first.
  void publish_group(const Unit& u, int done) {
    const int S = u.size, len = group_row_len(u);
    const int full = done / len, rem = done % len;
    for (int k = 0; k < S; ++k) {
      const Pass& ps = pass_[u.pass + k];
      if (ps.count == 0) continue;  // no column of this pass
      const int g = group_rec(u, k);
      Record& rc = rec_[static_cast<size_t>(g)];
      if (rc.published.exchange(true)) continue;
      const int part = rem > k ? (rem - k + S - 1) / S : 0;
      SpanResult res;
      res.done = full * ps.ncols + part;
      res.c_last = c0_;
      // The c that the last finished pixel leaves, worked out only for the
      // record that a pass ends with (c_after).
      rc.lazy_c = res.done > 0 && !ctx_.carried;
      publish(g, res, stage_ + u.base + k, false, S, len);
    }
  }

  // Counts a first computation's time towards the typical one; one whose
  // worker was put aside counts as a slow one, not more.
  void time_piece(long long t0, int pixels) {
    if (pixels <= 0) return;
    long long took = ticks() - t0;
    if (pieces_timed_.load(std::memory_order_relaxed) >= 4) took = std::min(took, kLateFactor * typical(pixels));
    piece_ticks_.fetch_add(took, std::memory_order_relaxed);
    pixels_timed_.fetch_add(pixels, std::memory_order_relaxed);
    pieces_timed_.fetch_add(1, std::memory_order_relaxed);
  }
  // The typical time of a computation of this many pixels so far.
  long long typical(int pixels) const {
    const long long px = pixels_timed_.load(std::memory_order_relaxed);
    return px > 0 ? static_cast<long long>(static_cast<double>(piece_ticks_.load(std::memory_order_relaxed)) /
                                           static_cast<double>(px) * pixels)
                  : 0;
  }

  // A computation of unit u begins: its records note when, and how many
  // pixels they wait for.
  void begin_unit(const Unit& u, long long t0) {
    if (u.size == 1) {
      const Pass& ps = pass_[u.pass];
      const int k = u.rec - ps.first;
      rec_[static_cast<size_t>(u.rec)].work = piece_end(ps, k) - piece_start(ps, k);
      rec_[static_cast<size_t>(u.rec)].began.store(t0);
      return;
    }
    const int work = group_row_len(u) * group_rows(u);
    for (int k = 0; k < u.size; ++k)
      if (pass_[u.pass + k].count > 0) {
        Record& rc = rec_[static_cast<size_t>(group_rec(u, k))];
        rc.work = work;
        rc.began.store(t0);
      }
  }

  // The piece that holds up the open pass, when its worker has had it far
  // longer than pieces take (a worker the system has put aside for a
  // while): then another worker computes it too, into spare memory, and
  // whichever finishes first gives the piece its colours (the same ones).
  bool take_late(int& g) {
    const int c = cursor_.load();
    if (c >= total_ || pass_of(c) > open_.load()) return false;
    Record& rc = rec_[static_cast<size_t>(c)];
    const long long began = rc.began.load();
    if (began == 0 || rc.finished.load() || rc.second.load()) return false;
    if (!ctx_.eager_second) {
      if (pieces_timed_.load(std::memory_order_relaxed) < 4) return false;
      if (ticks() - began < std::max(kLateFactor * typical(rc.work), kLateTicks)) return false;
    }
    if (rc.second.exchange(true)) return false;
    seconds_.fetch_add(1, std::memory_order_relaxed);
    g = c;
    return true;
  }

  int piece_begin(int g) const {
    const Pass& ps = pass_[pass_of(g)];
    return ps.offset + piece_start(ps, g - ps.first);
  }

  // On the calling thread: computes (on) a piece until `until` at most,
  // stopping early when host_break() is set; false when there is no piece
  // to compute. A piece left unfinished is taken up again next time.
  bool host_compute(std::chrono::steady_clock::time_point until) {
    WorkerLocal& wl = locals_[static_cast<size_t>(sit_out_)];
    if (host_u_ < 0) {
      const int u = next_compute_.fetch_add(1, std::memory_order_relaxed);
      if (u >= units_total_) return false;
      host_u_ = u;
      host_res_ = SpanResult{};
      host_res_.c_last = c0_;
      if (unit(u).pass > 0) make_rest();
      begin_unit(unit(u), ticks());
    }
    const Unit un = unit(host_u_);
    const auto until_ticks = std::chrono::duration_cast<std::chrono::steady_clock::duration>(until.time_since_epoch()).count();
    if (un.size > 1) {
      host_until_.store(until_ticks);
      const int n0 = host_res_.done;
      host_res_.done = compute_group(*hctx_, wl, un, n0);
      host_until_.store(0);
      if (host_res_.done < static_cast<int>(wl.px().size()) && !stopped()) {
        ++breaks_;  // broken off: later
        return true;
      }
      host_u_ = -1;
      publish_group(un, host_res_.done);
      return true;
    }
    const int g = un.rec;
    Record& rc = rec_[static_cast<size_t>(g)];
    if (rc.published.load()) {
      // A second computation came first.
      host_u_ = -1;
      return true;
    }
    const Pass& ps = pass_[pass_of(g)];
    const int b = piece_start(ps, g - ps.first), e = piece_end(ps, g - ps.first);
    const int from = b + host_res_.done;
    host_until_.store(until_ticks);
    grid_positions(ps.kr, ps.kc, ps.ncols, from, e, wl.px());
    const SpanResult res = compute_span(*hctx_, wl, e - from, stage_ + ps.offset + from, false, c0_);
    host_until_.store(0);
    if (res.done > 0) host_res_.c_last = res.c_last;
    host_res_.done += res.done;
    host_res_.changed = res.changed;
    if (from + res.done < e && !res.changed && !stopped()) {
      ++breaks_;  // broken off: later
      return true;
    }
    host_u_ = -1;
    if (!rc.published.exchange(true)) publish(g, host_res_, stage_ + ps.offset + b, true);
    return true;
  }

  void compute_piece(WorkerLocal& wl, int g, bool second) {
    const Pass& ps = pass_[pass_of(g)];
    const int b = piece_start(ps, g - ps.first), e = piece_end(ps, g - ps.first);
    Record& rc = rec_[static_cast<size_t>(g)];
    const long long t0 = ticks();
    unsigned char* out = stage_ + ps.offset + b;
    if (second) {
      rc.spare = new unsigned char[static_cast<size_t>(e - b)];
      out = rc.spare;
    } else {
      rc.work = e - b;
      rc.began.store(t0);
    }
    const long long repeats = wl.stats.repeats;
    grid_positions(ps.kr, ps.kc, ps.ncols, b, e, wl.px());
    const SpanResult res = compute_span(ctx_, wl, e - b, out, false, c0_);
    if (rc.published.exchange(true)) {
      // The other computation came first; this one counts for nothing.
      wl.stats.repeats = repeats;
      return;
    }
    if (!second) time_piece(t0, res.done);
    publish(g, res, out, false);
  }

  // Gives piece g its colours (the computation that won `published`).
  void publish(int g, const SpanResult& res, const unsigned char* out, bool host, int stride = 1, int pitch = 0) {
    Record& rc = rec_[static_cast<size_t>(g)];
    rc.stride = static_cast<std::uint8_t>(stride);
    rc.pitch = pitch;
    rc.done = res.done;
    rc.c_last = res.c_last;
    rc.changed = res.changed;
    rc.colours = out;
    rc.finished.store(true);
    if (res.changed) {
      ctx_.halt.store(true);
      if (!host) host_break_.store(true);
      notify_host();
    }
    advance();
  }

  // Nothing to do now: sleeps until a piece is there to write, or a
  // while; false when there can be none any more (stopped, blocked or all
  // committed).
  bool idle_wait() {
    if (next_compute_.load(std::memory_order_relaxed) >= units_total_) {
      // Nothing left to compute: the passes' ends come one after another
      // now, each with writes to share. Awake for them while they come.
      while (ticks() - progress_.load(std::memory_order_relaxed) < kAwakeTicks) {
        if (write_next_.load() < cursor_.load()) return true;
        if (stopped() || blocked_.load() || cursor_.load() == total_) return false;
        cpu_relax();
      }
    }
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
      const int c = commit_held(from);
      const bool blocked = blocked_.load(std::memory_order_relaxed);
      committing_.store(false);
      if (c != from || blocked) {
        if (idle_.load() > 0) wake();
        if (blocked) notify_host();
      }
      if (blocked || c == total_ || pass_of(c) > open_.load() ||
          !rec_[static_cast<size_t>(c)].finished.load())
        return;
    }
  }

  // With the commit flag held: commits the finished pieces from `from` on
  // within the open passes; returns the new cursor.
  int commit_held(int from) {
    {
      const int open = open_.load();
      int c = from;
      bool blocked = blocked_.load(std::memory_order_relaxed);
      while (!blocked && c < total_ && pass_of(c) <= open &&
             rec_[static_cast<size_t>(c)].finished.load(std::memory_order_acquire)) {
        const Record& q = rec_[static_cast<size_t>(c)];
        const int p = pass_of(c);
        const Pass& ps = pass_[p];
        const int b = piece_start(ps, c - ps.first), len = piece_end(ps, c - ps.first) - b;
        commit_end_[p] = b + q.done;
        if (q.done > 0) {
          c_rec_[p] = c;
          has_[p] = true;
        }
        ++c;
        if (q.changed) changed_ = true;
        if (q.done < len || q.changed) blocked = true;
      }
      if (blocked) {
        blocked_.store(true);
        host_break_.store(true);
      }
      if (c != from) progress_.store(ticks(), std::memory_order_relaxed);
      cursor_.store(c);
      return c;
    }
  }

  // A committed piece written, unless the raster is closed; false when
  // there is none (or it is closed).
  bool write_one() {
    writing_.fetch_add(1);
    int g;
    const bool ok = !closed_.load() && take_write(g);
    if (ok) write_piece(g);
    writing_.fetch_sub(1);
    return ok;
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
    const int p = pass_of(g);
    const Pass& ps = pass_[p];
    const Record& rc = rec_[static_cast<size_t>(g)];
    const int b = piece_start(ps, g - ps.first), done = rc.done;
    write_grid(r_, wcols_, wrows_, ps.kr, ps.kc, ps.ncols, rc.colours, b, b + done, rc.stride, rc.pitch);
    if (written_[p].fetch_add(done) + done == ps.n) {
      host_break_.store(true, std::memory_order_relaxed);
      notify_host();
    }
  }

  void notify_host() {
    { std::lock_guard<std::mutex> lock(host_mu_); }
    host_cv_.notify_one();
  }

  Context& ctx_;
  Context* hctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster r_;
  const int wcols_, wrows_;
  unsigned char* stage_;
  const ComplexValue c0_;
  const bool self_;
  int sit_out_;  // the worker whose core the calling thread takes (-1: none)
  const bool grouped_;
  // A group of passes on the same rows: its first pass, how many passes,
  // its first unit, where its colours begin in the stage and how many
  // colours a band holds.
  struct Group {
    int pass = 0, size = 0, first_unit = 0, base = 0, band = 0;
  };
  Group group_[4];
  int units_total_ = 0;
  int made_ = 0;  // records constructed
  static constexpr int kRestNone = 0, kRestMaking = 1, kRestMade = 2;
  std::atomic<int> rest_{kRestNone};  // the records after the first pass's
  // The calling thread's unit in progress (-1: none), and how far it got.
  int host_u_ = -1;
  int breaks_ = 0;
  std::chrono::microseconds slice_{0};
  SpanResult host_res_;
  std::atomic<long long> host_until_{0};  // while it computes: when it should poll
  Pass pass_[16];
  int total_ = 0;
  Record* rec_ = nullptr;
  std::atomic<int> open_{-1}, cursor_{0}, write_next_{0}, next_compute_{0}, idle_{0};
  std::atomic<long long> piece_ticks_{0}, pieces_timed_{0}, pixels_timed_{0};
  std::atomic<long long> progress_{0};  // when pieces were last committed
  std::atomic<int> seconds_{0};
  std::atomic<bool> committing_{false}, blocked_{false};
  std::atomic<bool> closed_{false};  // the raster is no longer written (close)
  std::atomic<int> writing_{0};      // threads between looking at closed_ and the end of their write
  std::atomic<bool> host_break_{false};  // the calling thread's computation is to stop
  std::atomic<int> written_[16] = {};
  // Written under the commit flag; read once the pass is written or the
  // workers have ended.
  bool changed_ = false;
  int commit_end_[16] = {};
  bool has_[16] = {};
  int c_rec_[16] = {};  // the record whose c a pass leaves (with has_)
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
  // A render stopped earlier may still have workers in their orbits; they
  // use the pool's memory until they end.
  pool.wait_idle();
  // What the workers use lives as long as the pool's task holds it: after
  // a stop the render returns without waiting for workers that the system
  // has put aside (they write the raster no more).
  struct Run {
    std::atomic<bool> abort{false};
    Context ctx, host_ctx;
    std::vector<WorkerLocal> locals;
    std::optional<Pipeline> pipe;
    // The workers' figures, added as each one leaves the pipeline.
    std::atomic<bool> lanes{false};
    std::atomic<long long> repeats{0};
  };
  const auto run = std::make_shared<Run>();
  std::atomic<bool>& abort = run->abort;
  const bool carried = job.op.jul != 0 && job.op.jul_save != 0;
  Context& ctx = run->ctx;
  init_context(ctx, job, carried, cfg, &abort);
  std::vector<WorkerLocal>& locals = run->locals;
  locals.resize(static_cast<size_t>(pool.size()));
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
  // On request, with two workers or more, the calling thread computes in
  // the place of one of them, so that it has a core for the passes' ends
  // and the polls; the pool's ticker breaks off its computation when it
  // runs long.
  Context& host_ctx = run->host_ctx;
  // Not for deep pixels: the deep renderer's stop is for good, not a
  // break to be taken up again.
  const bool host_computes = pool.threads() >= 2 && cfg.caller_computes && !job.deep;
  Pipeline& pipe = run->pipe.emplace(pool, ctx, host_computes ? &host_ctx : nullptr, locals, r, wcols, wrows, stage,
                                     s.c, pool.size(), on_caller);
  init_context(host_ctx, job, carried, cfg, &pipe.host_break());
  struct TickerGuard {
    WorkerPool& pool;
    bool on = false;
    ~TickerGuard() {
      if (on) pool.clear_ticker();
    }
  } ticker{pool};
  if (host_computes) {
    const auto every = cfg.caller_slice.count() > 0
                           ? std::min<std::chrono::microseconds>(cfg.caller_slice, std::chrono::milliseconds(1))
                           : std::chrono::milliseconds(1);
    pipe.set_slice(cfg.caller_slice);
    ticker.on = pool.set_ticker([&pipe] { pipe.tick(); }, every);
    if (!ticker.on) pipe.host_waits();
  }
  bool pipelined = true, started = on_caller, closed_early = false;
  // `early` (a stop): returns once nothing can write the raster any more.
  auto stop_pipeline = [&](bool early) {
    if (!pipelined) return;
    abort.store(true, std::memory_order_relaxed);
    pipe.wake();
    if (early && !on_caller) {
      pipe.close();
      closed_early = true;
    } else {
      pool.wait();
      pipe.flush();
    }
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
        if (!started) {
          // After the first pass is open, so that the workers' first
          // pieces can be written at once.
          pool.start(
              [run](int w) {
                run->pipe->work(w);
                const WorkerLocal& wl = run->locals[static_cast<size_t>(w)];
                if (wl.used_lanes) run->lanes.store(true);
                run->repeats.fetch_add(wl.stats.repeats);
              },
              pipe.workers());
          started = true;
        }
        pipe.make_rest();
        for (;;) {
          const bool written = pipe.wait_pass(p, kPollInterval);
          if (host.poll()) {
            stopping = true;
            break;
          }
          if (written) break;
        }
        const bool halted = ctx.halt.load();
        if (stopping || halted) stop_pipeline(stopping);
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
        stop_pipeline(true);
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
        if (closed_early) {
          // Workers may still be in their orbits: what those that left
          // noted, and the calling thread's own.
          rep.lanes = run->lanes.load();
          rep.repeats = run->repeats.load();
          if (pipe.workers() < static_cast<int>(locals.size())) {
            const WorkerLocal& own = locals.back();
            rep.lanes = rep.lanes || own.used_lanes;
            rep.repeats += own.stats.repeats;
          }
        } else {
          collect(locals, rep.lanes, rep.repeats);
        }
        rep.second_pieces = pipe.second_pieces();
        rep.caller_breaks = pipe.caller_breaks();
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
  if (pipelined) {
    // Every pixel is written: a second computation still running (of a
    // piece whose first one came in) has nothing left to give.
    abort.store(true, std::memory_order_relaxed);
    pipe.wake();
    pool.wait();
  }
  collect(locals, rep.lanes, rep.repeats);
  rep.second_pieces = pipe.second_pieces();
  rep.caller_breaks = pipe.caller_breaks();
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
