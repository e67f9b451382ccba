#include "batch/batch_render.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/lanes.h"
#include "engine/start_threads.h"

namespace {

// What the workers of one render share: the job, the raster and the queue
// of rows.
struct RenderShare {
  const RenderJob& job;
  const Raster& r;
  int cols, rows;
  ComplexValue c0;  // the carried constant as the render found it
  bool carry;       // Julia frame with jul_save set: every pixel reads c0
  std::atomic<int> next_row{0};
  std::atomic<int> rows_done{0};
  std::atomic<bool> order_dependent{false};
  std::atomic<long long> repeats{0};

  RenderShare(const RenderJob& j, const Raster& ra, int c, int rw, ComplexValue cc, bool k)
      : job(j), r(ra), cols(c), rows(rw), c0(cc), carry(k) {}
  int take_row() { return next_row.fetch_add(1, std::memory_order_relaxed); }
};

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

// Pixels on the vector lanes, a few thousand per call so that the lanes
// stay full across row ends.
void lane_worker(RenderShare& sh, const LaneOptions& opt) {
  const int rows_per_call = std::max(1, 4096 / std::max(sh.cols, 1));
  std::vector<PixelPos> px;
  std::vector<unsigned char> out;
  const std::atomic<bool> no_abort{false};
  LaneStats stats;
  for (;;) {
    const int row0 = sh.next_row.fetch_add(rows_per_call, std::memory_order_relaxed);
    if (row0 >= sh.rows) break;
    const int row1 = std::min(sh.rows, row0 + rows_per_call);
    px.clear();
    for (int row = row0; row < row1; ++row)
      for (int col = 0; col < sh.cols; ++col) px.push_back({col, row});
    out.resize(px.size());
    lanes_compute_on(opt, sh.job, px.data(), static_cast<int>(px.size()), sh.c0, out.data(), no_abort, &stats);
    for (int row = row0; row < row1; ++row)
      std::memcpy(sh.r.line[row], out.data() + static_cast<size_t>(row - row0) * sh.cols, static_cast<size_t>(sh.cols));
    sh.rows_done.fetch_add(row1 - row0, std::memory_order_relaxed);
  }
  sh.repeats.fetch_add(stats.repeats, std::memory_order_relaxed);
}

}  // namespace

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

  const bool lanes = cfg.vector && lanes_cover(job, carry);
  rep.lanes = lanes;
  LaneOptions lo;
  lo.cycle_check = cfg.cycle_check;
  if (cfg.force_sse2) lo.unit = lane_unit_count() - 1;

  const int workers = std::max(1, std::min(cfg.threads, std::max(rows, 1)));
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto work = [&](int) {
    if (lanes)
      lane_worker(sh, lo);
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
