// What the lane kernels of formula 01 read and write: the pixels of one
// call, their start values from the core's start_pixel, their colours
// through fold_colour. Inline so that the lanes pay no call per pixel.
#pragma once

#include <atomic>

#include "engine/lanes.h"

struct LaneFeed {
  const RenderJob& job;
  const PixelPos* px;
  int n;
  ComplexValue c0;
  unsigned char* out;
  const std::atomic<bool>& abort;
  Orbit o{};
  int next_index = 0;
  int finished = 0;
  long long repeats = 0;  // pixels that the cycle check sent to the count limit

  LaneFeed(const RenderJob& j, const PixelPos* p, int count, ComplexValue c, unsigned char* dst,
           const std::atomic<bool>& stop)
      : job(j), px(p), n(count), c0(c), out(dst), abort(stop) {}

  bool stopped() const { return abort.load(std::memory_order_relaxed); }

  // The next pixel's start values; false when there are none left or the
  // render is being stopped.
  bool next(double& zr, double& zi, double& cr, double& ci, int& index) {
    if (next_index >= n || stopped()) return false;
    const PixelPos p = px[next_index];
    start_pixel(job, o, p.col, p.row, c0);
    zr = o.z.re;
    zi = o.z.im;
    cr = o.c.re;
    ci = o.c.im;
    index = next_index++;
    return true;
  }
  // The pixel's final n_color (no filter: n_color_z is 0).
  void done(int index, int n_color) {
    out[index] = static_cast<unsigned char>(fold_colour(n_color, 0));
    ++finished;
  }
};

struct LaneParams {
  int maxit;  // already capped by effective_maxit()
  double bail;
  bool cycle_check;
};

// Each returns false (and does nothing) when its unit is not built in.
bool quadratic_lanes_avx2(LaneFeed& feed, const LaneParams& p);
bool quadratic_lanes_sse2(LaneFeed& feed, const LaneParams& p);
bool cpu_has_avx2();
