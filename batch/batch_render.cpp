#include "batch/batch_render.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/lanes.h"
#include "engine/start_threads.h"

namespace {

bool same_bits(const ComplexValue& a, const ComplexValue& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pixels through the core's compute_pixel, one row at a time. In a carried
// Julia frame every formula leaves c alone, so the pixels do not depend on
// each other; should one change it all the same, the picture would depend
// on the pixel order, and the caller redraws it in pass order.
void scalar_worker(RenderShare& sh) {
  Orbit o;
  ComplexValue c = sh.c0;
  for (int row; (row = sh.take_row()) < sh.rows;) {
    unsigned char* line = sh.r.line[row];
    for (int col = 0; col < sh.cols; ++col) {
      line[col] = static_cast<unsigned char>(compute_pixel(sh.job, o, col, row, c));
      if (sh.carry && !same_bits(c, sh.c0)) {
        sh.order_dependent.store(true, std::memory_order_relaxed);
        c = sh.c0;
      }
    }
    sh.rows_done.fetch_add(1, std::memory_order_relaxed);
  }
}

enum class Lanes { None, Avx2, Sse2 };

Lanes best_lanes() {
  if (cpu_has_avx2()) return Lanes::Avx2;
#if defined(__x86_64__)
  return Lanes::Sse2;
#else
  return Lanes::None;
#endif
}

void lane_worker(RenderShare& sh, Lanes unit, const LaneParams& lp) {
  LaneFeed feed(sh);
  if (unit == Lanes::Avx2)
    quadratic_lanes_avx2(feed, lp);
  else
    quadratic_lanes_sse2(feed, lp);
  sh.repeats.fetch_add(feed.repeats, std::memory_order_relaxed);
}

}  // namespace

const char* lane_unit() {
  switch (best_lanes()) {
    case Lanes::Avx2: return "avx2";
    case Lanes::Sse2: return "sse2";
    default: return "none";
  }
}

bool last_pixel_in_pass_order(int cols, int rows, int& col, int& row) {
  if (cols <= 0 || rows <= 0) return false;
  const int kr = std::min(3, rows - 1), kc = std::min(3, cols - 1);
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
  RenderShare sh(job, r, cols, rows, s.c, carry);

  Lanes unit = Lanes::None;
  if (cfg.vector && job.fn != nullptr && job.fn == formula_function(1, false)) unit = best_lanes();
  if (unit == Lanes::Avx2 && cfg.force_sse2) unit = Lanes::Sse2;
  rep.lanes = unit != Lanes::None;
  const LaneParams lp{job.op.maxit, static_cast<double>(job.op.bailout), cfg.cycle_check};

  const int workers = std::max(1, std::min(cfg.threads, std::max(rows, 1)));
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto work = [&](int) {
    if (unit != Lanes::None)
      lane_worker(sh, unit, lp);
    else
      scalar_worker(sh);
    {
      std::lock_guard<std::mutex> lock(mu);
      ++finished;
    }
    cv.notify_all();
  };
  std::vector<std::thread> pool;
  const int started = start_threads(pool, workers, work, cfg.refuse_threads_from);
  rep.threads_wanted = workers;
  rep.threads_started = started;
  // With no worker at all the calling thread does the work.
  if (started == 0) work(0);
  if (cfg.on_progress && started > 0) {
    std::unique_lock<std::mutex> lock(mu);
    while (finished < started) {
      cv.wait_for(lock, std::chrono::milliseconds(100));
      if (finished < started && rows > 0) {
        const double share = static_cast<double>(sh.rows_done.load(std::memory_order_relaxed)) / rows;
        lock.unlock();
        cfg.on_progress(std::min(share, 1.0));
        lock.lock();
      }
    }
  }
  for (auto& t : pool) t.join();

  rep.pixels = static_cast<long long>(cols) * rows;
  rep.repeats = sh.repeats.load();
  if (sh.order_dependent.load()) {
    // Redraw exactly as the explorer would, pixel after pixel.
    rep.sequential = true;
    rep.lanes = false;
    s.c = sh.c0;
    Orbit o;
    NoHost host;
    run_passes(s, job, o, r, host);
  } else if (!carry) {
    // The pixel computed last leaves its c behind.
    int col, row;
    if (last_pixel_in_pass_order(cols, rows, col, row)) {
      Orbit o;
      compute_pixel(job, o, col, row, s.c);
    }
  }
  s.num_pixls = s.max_pixls;
  s.jul_save = s.jul;
  return rep;
}
