// The pipeline of render_passes: all 16 passes as one queue of pieces on
// the pool, computed ahead and written in pass order.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/pixel_spans.h"

namespace engine_detail {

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
           int wcols, int wrows, unsigned char* stage, ComplexValue c0, int threads, bool on_caller);

  // The records after the first pass's, made once: by the calling thread
  // after it has woken the workers, or by a worker that needs them first.
  // Returns once they are made; whoever comes second sleeps rather than
  // spins (the maker may be a thread that has no core just then).
  void make_rest();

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
  void work(int worker);

  // On the calling thread: pass p may be written from now on.
  void open(int p) {
    open_.store(p);
    advance();
  }

  // Until pass p is written whole or the queue is blocked (a stop or a
  // changed c), up to `timeout`: true then. The caller helps with the
  // writes (without workers it does all the work).
  bool wait_pass(int p, std::chrono::microseconds timeout);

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
  void flush();

  void publish_host_piece();
  // After a stop, while workers may still be in their orbits (one the
  // system has put aside can take long to see the stop): commits what is
  // finished, the calling thread alone from now on, writes it, and closes
  // the raster; what the workers finish later goes nowhere. The pipeline
  // must then outlive them (the pool's task holds it).
  void close();

  int commit_end(int p) const { return commit_end_[p]; }
  bool has_pixel(int p) const { return has_[p]; }
  ComplexValue c_after(int p) const;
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
  bool step(WorkerLocal& wl, bool ahead);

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
  int compute_group(const Context& c, WorkerLocal& wl, const Unit& u, int from);

  // Publishes the records of unit u from its first `done` pixels, each
  // unless a second computation came first.
  void publish_group(const Unit& u, int done);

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
  void begin_unit(const Unit& u, long long t0);

  // The piece that holds up the open pass, when its worker has had it far
  // longer than pieces take (a worker the system has put aside for a
  // while): then another worker computes it too, into spare memory, and
  // whichever finishes first gives the piece its colours (the same ones).
  bool take_late(int& g);

  int piece_begin(int g) const {
    const Pass& ps = pass_[pass_of(g)];
    return ps.offset + piece_start(ps, g - ps.first);
  }

  // On the calling thread: computes (on) a piece until `until` at most,
  // stopping early when host_break() is set; false when there is no piece
  // to compute. A piece left unfinished is taken up again next time.
  bool host_compute(std::chrono::steady_clock::time_point until);

  void compute_piece(WorkerLocal& wl, int g, bool second);

  // Gives piece g its colours (the computation that won `published`).
  void publish(int g, const SpanResult& res, const unsigned char* out, bool host, int stride = 1, int pitch = 0);

  // Nothing to do now: sleeps until a piece is there to write, or a
  // while; false when there can be none any more (stopped, blocked or all
  // committed).
  bool idle_wait();

  // Commits the finished pieces that follow the committed ones within the
  // open passes, up to a stopped or changing one; they are then there to
  // be written. One thread at a time (the commit flag); a thread that
  // finds the flag taken leaves its piece to the holder, who looks again
  // after letting go of it.
  void advance();

  // With the commit flag held: commits the finished pieces from `from` on
  // within the open passes; returns the new cursor.
  int commit_held(int from);

  // A committed piece written, unless the raster is closed; false when
  // there is none (or it is closed).
  bool write_one();

  bool take_write(int& g);

  // Writes one committed piece (its blocks are its own), then counts it.
  void write_piece(int g);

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

}  // namespace engine_detail
