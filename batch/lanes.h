// Formula 01 without a filter on vector lanes: each lane holds one pixel's
// orbit, and a lane whose pixel is done takes the next pixel from the feed.
// The set-up of every pixel and the writing of its colour stay with the
// core (start_pixel, fold_colour); the feed is inline so that the lanes pay
// no call per pixel.
#pragma once

#include <atomic>

#include "explorer/core/render.h"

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

// Pixels in row order from the shared queue.
struct LaneFeed {
  RenderShare& sh;
  Orbit o{};
  int row = -1, col = 0;
  bool have_row = false;
  long long repeats = 0;  // pixels that the cycle check sent to the count limit

  explicit LaneFeed(RenderShare& s) : sh(s) {}

  // The next pixel's start values; false when there are no pixels left.
  bool next(double& zr, double& zi, double& cr, double& ci, int& pcol, int& prow) {
    if (!have_row || col >= sh.cols) {
      if (have_row) sh.rows_done.fetch_add(1, std::memory_order_relaxed);
      row = sh.take_row();
      col = 0;
      have_row = row < sh.rows;
      if (!have_row) return false;
    }
    start_pixel(sh.job, o, col, row, sh.c0);
    zr = o.z.re;
    zi = o.z.im;
    cr = o.c.re;
    ci = o.c.im;
    pcol = col++;
    prow = row;
    return true;
  }
  // The pixel's final n_color (no filter: n_color_z is 0).
  void done(int pcol, int prow, int n_color) {
    sh.r.line[prow][pcol] = static_cast<unsigned char>(fold_colour(n_color, 0));
  }
};

struct LaneParams {
  int maxit;      // already capped by effective_maxit()
  double bail;    // bailout as a double
  bool cycle_check;
};

// Each returns false (and does nothing) when its unit is not built in.
bool quadratic_lanes_avx2(LaneFeed& feed, const LaneParams& p);
bool quadratic_lanes_sse2(LaneFeed& feed, const LaneParams& p);
bool cpu_has_avx2();
