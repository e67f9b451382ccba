// Vector lanes: several pixels' orbits at once on the vector unit, with the
// same IEEE operations in the same order as the scalar formula, so every
// pixel gets the colour compute_pixel would give it. Today formula 01
// without a filter (SSE2 and AVX2).
#pragma once

#include <atomic>

#include "explorer/core/render.h"

struct PixelPos {
  int col, row;
};
struct LaneStats {
  long long repeats = 0;  // pixels that the exact cycle check sent to the count limit
};

// Knobs for tests and figures; the defaults are what the programs use.
struct LaneTuning {
  bool cycle_check = true;  // exact cycle detection (an orbit that repeats bit for bit never escapes)
  bool force_sse2 = false;  // the SSE2 lanes even where AVX2 is there
};

// True when this job has a vector path (known formula, filter 0 or a filter
// whose hook has lanes). `carried`: Julia frame with jul_save set (then
// formulas that turn c are not covered).
bool lanes_cover(const RenderJob& job, bool carried);

// Computes the independent pixels px[0..n) exactly as compute_pixel would
// (the carried constant read as c0), writing each colour index (0..254) to
// out[i]. Checks `abort` at every refill and every few thousand steps;
// pixels not finished get out[i] = 255. Returns how many pixels finished.
// Runtime dispatch to the best unit.
int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats);
int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning);

// Name of the unit in use: "avx2", "sse2" or "none".
const char* lane_unit();
