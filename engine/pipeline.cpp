#include "engine/pipeline.h"

#include <new>
#include <type_traits>

#include "engine/deep/deep_attach.h"
#include "engine/prefix_commit.h"
#include "engine/raster_writes.h"

namespace engine_detail {

Pipeline::Pipeline(WorkerPool& pool, Context& ctx, Context* host, std::vector<WorkerLocal>& locals, const Raster& r,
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

void Pipeline::make_rest() {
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

void Pipeline::work(int worker) {
  // The calling thread takes this worker's core.
  if (worker == sit_out_) return;
  WorkerLocal& wl = locals_[static_cast<size_t>(worker)];
  for (;;)
    if (!step(wl, true) && !idle_wait()) return;
}

bool Pipeline::wait_pass(int p, std::chrono::microseconds timeout) {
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

void Pipeline::flush() {
  publish_host_piece();
  advance();
  int g;
  while (take_write(g)) write_piece(g);
}

void Pipeline::publish_host_piece() {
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

void Pipeline::close() {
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

ComplexValue Pipeline::c_after(int p) const {
  const Record& q = rec_[static_cast<size_t>(c_rec_[p])];
  if (!q.lazy_c) return q.c_last;
  const Pass& ps = pass_[p];
  const int i = piece_start(ps, c_rec_[p] - ps.first) + q.done - 1;
  return pixel_constant(ctx_.entry_job, ps.kc + 4 * (i % ps.ncols), ps.kr + 4 * (i / ps.ncols), c0_);
}

bool Pipeline::step(WorkerLocal& wl, bool ahead) {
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

int Pipeline::compute_group(const Context& c, WorkerLocal& wl, const Unit& u, int from) {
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

void Pipeline::publish_group(const Unit& u, int done) {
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

void Pipeline::begin_unit(const Unit& u, long long t0) {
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

bool Pipeline::take_late(int& g) {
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

bool Pipeline::host_compute(std::chrono::steady_clock::time_point until) {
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

void Pipeline::compute_piece(WorkerLocal& wl, int g, bool second) {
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
  const DeepTally tally = deep_tally();
  grid_positions(ps.kr, ps.kc, ps.ncols, b, e, wl.px());
  const SpanResult res = compute_span(ctx_, wl, e - b, out, false, c0_);
  if (rc.published.exchange(true)) {
    // The other computation came first; this one counts for nothing.
    wl.stats.repeats = repeats;
    if (ctx_.job.deep) ctx_.job.deep->take_back(tally);
    return;
  }
  if (!second) time_piece(t0, res.done);
  publish(g, res, out, false);
}

void Pipeline::publish(int g, const SpanResult& res, const unsigned char* out, bool host, int stride, int pitch) {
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

bool Pipeline::idle_wait() {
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

void Pipeline::advance() {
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

int Pipeline::commit_held(int from) {
  const int open = open_.load();
  bool blocked = blocked_.load(std::memory_order_relaxed);
  const int c = commit_prefix(
      from, total_, blocked, changed_,
      [&](int g) {
        return pass_of(g) <= open && rec_[static_cast<size_t>(g)].finished.load(std::memory_order_acquire);
      },
      [&](int g) {
        const Record& q = rec_[static_cast<size_t>(g)];
        const int p = pass_of(g);
        const Pass& ps = pass_[p];
        const int b = piece_start(ps, g - ps.first), len = piece_end(ps, g - ps.first) - b;
        commit_end_[p] = b + q.done;
        if (q.done > 0) {
          c_rec_[p] = g;
          has_[p] = true;
        }
        return PieceEnd{q.done, len, q.changed};
      });
  if (blocked) {
    blocked_.store(true);
    host_break_.store(true);
  }
  if (c != from) progress_.store(ticks(), std::memory_order_relaxed);
  cursor_.store(c);
  return c;
}

bool Pipeline::write_one() {
  writing_.fetch_add(1);
  int g;
  const bool ok = !closed_.load() && take_write(g);
  if (ok) write_piece(g);
  writing_.fetch_sub(1);
  return ok;
}

bool Pipeline::take_write(int& g) {
  int w = write_next_.load();
  while (w < cursor_.load())
    if (write_next_.compare_exchange_weak(w, w + 1)) {
      g = w;
      return true;
    }
  return false;
}

void Pipeline::write_piece(int g) {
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

}  // namespace engine_detail
