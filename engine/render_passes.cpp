// render_passes: the 16 passes, pipelined on the pool, in pass order on
// the fallback runner once the pixels depend on their order, with the
// state's progress variables as the sequential scheme leaves them.
#include "engine/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "engine/pass_runner.h"
#include "engine/pipeline.h"

namespace engine_detail {

namespace {

// What the workers use lives as long as the pool's task holds it: after
// a stop the render returns without waiting for workers that the system
// has put aside (they write the raster no more).
struct Shared {
  std::atomic<bool> abort{false};
  Context ctx, host_ctx;
  std::vector<WorkerLocal> locals;
  std::optional<Pipeline> pipe;
  // The workers' figures, added as each one leaves the pipeline.
  std::atomic<bool> lanes{false};
  std::atomic<long long> repeats{0};
};

// The last pixel computed so far, with the state the sequential scheme
// has right after it.
struct LastPixel {
  bool any = false;
  int kr = 0, kc = 0, col = 0, row = 0;
  double num_pixls = 0;
  ComplexValue c{0, 0};
};

// One render of the passes, on the calling thread between the pieces of
// work. The passes run ahead on the workers as one queue; on a stop, and
// when a pixel changes the carried c, the queue is stopped (and, for the
// latter, the rest of the render goes in pass order).
class PassesRender {
 public:
  PassesRender(WorkerPool& pool, FractalState& s, const RenderJob& job, const Raster& r, RenderHost& host,
               const EngineConfig& cfg);
  ~PassesRender() {
    if (ticker_on_) pool_.clear_ticker();
  }
  PassesRender(const PassesRender&) = delete;
  PassesRender& operator=(const PassesRender&) = delete;

  // Pass (s.kr, s.kc), from `base` pixels on: computed and written up to
  // its end or a stop, the last pixel noted.
  void run_pass(double base);
  bool stopping() const { return stopping_; }
  // After a stop: the state as the stop defines it, the report, the
  // host's closing steps and the loops' own increments.
  EngineReport stop(double base);
  // A pass written whole: the state as the sequential scheme leaves it.
  void end_pass(double base);
  // Every pass written: the workers ended, the report.
  EngineReport finish();

 private:
  Pipeline& pipe() { return *run_->pipe; }
  // The pass on the pipeline: waits for it, polling the host; stops the
  // pipeline on a stop or a changed c.
  void pipelined_pass(int p, int& done_end, ComplexValue& c_start);
  // The pass's pixels from done_end on, in pass order (after a changed c,
  // or for the lone caller in slices).
  void fallback_pass(int ncols, int n, int& done_end, ComplexValue& c_start);
  // `early` (a stop): returns once nothing can write the raster any more.
  void stop_pipeline(bool early);
  void report_figures();

  WorkerPool& pool_;
  FractalState& s_;
  const Raster& r_;
  RenderHost& host_;
  const std::shared_ptr<Shared> run_;
  // No worker started: the calling thread computes, in short slices.
  const bool on_caller_;
  const int maxcol_, maxrow_, wcols_, wrows_;
  unsigned char* stage_ = nullptr;
  bool ticker_on_ = false;
  // The open pass's grid over the whole picture (not clipped to the raster).
  int ncols_full_ = 0, nrows_full_ = 0;
  LastPixel last_;
  EngineReport rep_;
  bool stopping_ = false, sequential_ = false;
  bool pipelined_ = true, started_, closed_early_ = false;
};

PassesRender::PassesRender(WorkerPool& pool, FractalState& s, const RenderJob& job, const Raster& r,
                           RenderHost& host, const EngineConfig& cfg)
    : pool_(pool),
      s_(s),
      r_(r),
      host_(host),
      run_(std::make_shared<Shared>()),
      on_caller_(pool.threads() == 0),
      maxcol_(s.maxcol),
      maxrow_(s.maxrow),
      wcols_(std::max(0, std::min(maxcol_, r.w))),
      wrows_(std::max(0, std::min(maxrow_, r.h))),
      started_(on_caller_) {
  const bool carried = job.op.jul != 0 && job.op.jul_save != 0;
  init_context(run_->ctx, job, carried, cfg, &run_->abort);
  run_->locals.resize(static_cast<size_t>(pool.size()));
  // Every pass's colours, in pass order (kept by the pool from render to
  // render: a fresh block would cost its page faults every time).
  stage_ = pool.scratch(static_cast<size_t>(wcols_) * static_cast<size_t>(wrows_));
  // On request, with two workers or more, the calling thread computes in
  // the place of one of them, so that it has a core for the passes' ends
  // and the polls; the pool's ticker breaks off its computation when it
  // runs long.
  // Not for deep pixels: the deep renderer's stop is for good, not a
  // break to be taken up again.
  const bool host_computes = pool.threads() >= 2 && cfg.caller_computes && !job.deep;
  Pipeline& pipe = run_->pipe.emplace(pool, run_->ctx, host_computes ? &run_->host_ctx : nullptr, run_->locals, r,
                                      wcols_, wrows_, stage_, s.c, pool.size(), on_caller_);
  init_context(run_->host_ctx, job, carried, cfg, &pipe.host_break());
  if (host_computes) {
    const auto every = cfg.caller_slice.count() > 0
                           ? std::min<std::chrono::microseconds>(cfg.caller_slice, std::chrono::milliseconds(1))
                           : std::chrono::milliseconds(1);
    pipe.set_slice(cfg.caller_slice);
    ticker_on_ = pool.set_ticker([&pipe] { pipe.tick(); }, every);
    if (!ticker_on_) pipe.host_waits();
  }
}

void PassesRender::stop_pipeline(bool early) {
  if (!pipelined_) return;
  run_->abort.store(true, std::memory_order_relaxed);
  pipe().wake();
  if (early && !on_caller_) {
    pipe().close();
    closed_early_ = true;
  } else {
    pool_.wait();
    pipe().flush();
  }
  pipelined_ = false;
}

void PassesRender::pipelined_pass(int p, int& done_end, ComplexValue& c_start) {
  Pipeline& pipe = this->pipe();
  pipe.open(p);
  if (!started_) {
    // After the first pass is open, so that the workers' first
    // pieces can be written at once.
    pool_.start(
        [run = run_](int w) {
          run->pipe->work(w);
          const WorkerLocal& wl = run->locals[static_cast<size_t>(w)];
          if (wl.used_lanes) run->lanes.store(true);
          run->repeats.fetch_add(wl.stats.repeats);
        },
        pipe.workers());
    started_ = true;
  }
  pipe.make_rest();
  for (;;) {
    const bool written = pipe.wait_pass(p, kPollInterval);
    // A worker out of memory left its pieces unfinished: a stop.
    if (pool_.out_of_memory()) {
      rep_.out_of_memory = stopping_ = true;
      break;
    }
    if (host_.poll()) {
      stopping_ = true;
      break;
    }
    if (written) break;
  }
  Context& ctx = run_->ctx;
  const bool halted = ctx.halt.load();
  if (stopping_ || halted) stop_pipeline(stopping_);
  done_end = pipe.commit_end(p);
  if (pipe.has_pixel(p)) c_start = pipe.c_after(p);
  if (halted && !stopping_) {
    // A pixel changed the carried c (in this pass or a later one):
    // from the first pixel not yet written, the order counts.
    run_->abort.store(false);
    ctx.halt.store(false);
    sequential_ = rep_.sequential = true;
  }
}

void PassesRender::fallback_pass(int ncols, int n, int& done_end, ComplexValue& c_start) {
  FractalState& s = s_;
  const int piece = std::clamp(n / (pool_.size() * 8), 16, 1024);
  while (!pipelined_ && !stopping_ && done_end < n) {
    // The lone caller goes in slices, to poll in between.
    const int end = on_caller_ ? std::min(n, done_end + 8) : n;
    PassRun pass(run_->ctx, run_->locals, r_, wcols_, wrows_, stage_, s.kr, s.kc, ncols, done_end, end, sequential_,
                 c_start, piece);
    stopping_ = run_polled(pool_, [&pass](int w) { pass.work(w); }, host_, run_->abort, stopping_);
    if (pool_.out_of_memory()) rep_.out_of_memory = stopping_ = true;
    if (pass.commit_end() > done_end) c_start = pass.c_after();
    done_end = pass.commit_end();
    if (stopping_) break;
    if (pass.changed()) {
      sequential_ = rep_.sequential = true;
      run_->ctx.halt.store(false);
    } else if (done_end < end) {
      break;
    }
  }
}

void PassesRender::run_pass(double base) {
  FractalState& s = s_;
  const int p = s.kr * 4 + s.kc;
  ncols_full_ = lattice(maxcol_, s.kc);
  nrows_full_ = lattice(maxrow_, s.kr);
  const int ncols = lattice(wcols_, s.kc), nrows = lattice(wrows_, s.kr);
  const int n = ncols * nrows;
  int done_end = 0;
  ComplexValue c_start = s.c;
  if (pipelined_) {
    pipelined_pass(p, done_end, c_start);
  } else if (n == 0) {
    stopping_ = host_.poll();
  }
  fallback_pass(ncols, n, done_end, c_start);
  if (done_end > 0) {
    const int i = done_end - 1, prow = i / ncols, pcol = i % ncols;
    last_ = {true, s.kr, s.kc, s.kc + 4 * pcol, s.kr + 4 * prow,
             base + static_cast<double>(static_cast<long long>(prow) * ncols_full_ + pcol + 1), c_start};
    s.c = c_start;
  }
}

void PassesRender::report_figures() {
  if (closed_early_) {
    // Workers may still be in their orbits: what those that left
    // noted, and the calling thread's own.
    rep_.lanes = run_->lanes.load();
    rep_.repeats = run_->repeats.load();
    if (pipe().workers() < static_cast<int>(run_->locals.size())) {
      const WorkerLocal& own = run_->locals.back();
      rep_.lanes = rep_.lanes || own.used_lanes;
      rep_.repeats += own.stats.repeats;
    }
  } else {
    collect(run_->locals, rep_.lanes, rep_.repeats);
  }
  rep_.second_pieces = pipe().second_pieces();
  rep_.caller_breaks = pipe().caller_breaks();
}

EngineReport PassesRender::stop(double base) {
  FractalState& s = s_;
  stop_pipeline(true);
  if (last_.any) {
    s.kr = last_.kr;
    s.kc = last_.kc;
    s.col = last_.col;
    s.row = last_.row;
    s.num_pixls = last_.num_pixls;
    s.c = last_.c;
  } else {
    s.num_pixls = base;
  }
  report_figures();
  rep_.stopped = true;
  host_.stopped();
  // Leave the counters as the loops' own increments would.
  s.col += 4;
  s.row += 4;
  s.kc++;
  s.kr++;
  return rep_;
}

void PassesRender::end_pass(double base) {
  FractalState& s = s_;
  s.num_pixls = base + static_cast<double>(static_cast<long long>(ncols_full_) * nrows_full_);
  if (s.kr < maxrow_) {
    s.row = s.kr + 4 * nrows_full_;
    s.col = s.kc + 4 * ncols_full_;
  } else {
    s.row = s.kr;
  }
}

EngineReport PassesRender::finish() {
  if (pipelined_) {
    // Every pixel is written: a second computation still running (of a
    // piece whose first one came in) has nothing left to give.
    run_->abort.store(true, std::memory_order_relaxed);
    pipe().wake();
    pool_.wait();
  }
  report_figures();
  return rep_;
}

}  // namespace

}  // namespace engine_detail

EngineReport render_passes(WorkerPool& pool, FractalState& s, const RenderJob& job, const Raster& r,
                           RenderHost& host, const EngineConfig& cfg) {
  // A render stopped earlier may still have workers in their orbits; they
  // use the pool's memory until they end.
  pool.wait_idle();
  engine_detail::PassesRender render(pool, s, job, r, host, cfg);
  for (s.kr = 0; s.kr < 4; s.kr++) {
    for (s.kc = 0; s.kc < 4; s.kc++) {
      host.before_pass();
      const double base = s.num_pixls;
      render.run_pass(base);
      if (render.stopping()) return render.stop(base);
      render.end_pass(base);
    }
  }
  return render.finish();
}

EngineReport render_view(WorkerPool& pool, FractalState& s, const Raster& r, RenderHost& host,
                         const EngineConfig& cfg) {
  const RenderJob job = prepare_render(s);
  return render_passes(pool, s, job, r, host, cfg);
}
