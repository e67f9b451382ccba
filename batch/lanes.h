// Formula 01 without a filter on vector lanes: each lane holds one pixel's
// orbit, and a lane whose pixel is done takes the next pixel from the feed.
// The set-up of every pixel and the writing of its colour stay with the
// feed (the core's start_pixel and fold_colour).
#pragma once

struct LanePixel {
  double zr, zi, cr, ci;
  int col, row;
};

struct LaneFeed {
  void* ctx;
  // The next pixel's start values; false when there are no pixels left.
  bool (*next)(void* ctx, LanePixel& px);
  // The pixel's final n_color.
  void (*done)(void* ctx, int col, int row, int n_color);
};

struct LaneParams {
  int maxit;      // already capped by effective_maxit()
  double bail;    // bailout as a double
  bool cycle_check;
};

// Each returns false (and does nothing) when its unit is not built in.
bool quadratic_lanes_avx2(const LaneFeed& feed, const LaneParams& p);
bool quadratic_lanes_sse2(const LaneFeed& feed, const LaneParams& p);
bool cpu_has_avx2();
