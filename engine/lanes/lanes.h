// Vector lanes: many pixels' orbits at once on the vector units, one pixel
// per lane, with the same IEEE operations in the same order as the scalar
// formulas (formulas/steps-inl.h), so every pixel equals compute_pixel's.
// One source for every instruction set (Google Highway), picked at run time.
//
// Exact shortcut: a lane whose whole state (z, and z2 for the formulas whose
// step reads it) comes back bit for bit to a kept earlier state goes round
// for ever, so the pixel runs to the count limit (n_color = maxit + 1) and
// is ended there at once. Nothing is guessed.
#pragma once

#include <atomic>

#include "fractal/render_job.h"

struct PixelPos {
  int col, row;
};

struct LaneStats {
  long long repeats = 0;  // pixels ended by the exact cycle check
};

// Knobs for tests and figures; the defaults are what the programs use. The
// pictures are the same with any of them. (Tests run the lanes on another
// unit by Highway's hwy::SetSupportedTargetsForTest.)
struct LaneTuning {
  bool cycle_check = true;  // exact cycle detection
};

// True when this job has a vector path: a known formula, no filter or one
// that the lanes carry (5, 15, 16 on the final z; the bubbles 2, 6, 8 at
// every step), and a vector unit on this CPU. `carried`: a Julia frame with
// jul_save set, where every pixel reads the carried constant; the formulas
// that turn c leave it alone there, so every formula is covered in such a
// frame as well.
bool lanes_cover(const RenderJob& job, bool carried);

// Computes the independent pixels px[0..n) exactly as compute_pixel would
// (the carried constant read as c0), writing each colour index (0..254) to
// out[i]. Checks `abort` at every refill and every 1024 passes; pixels not
// finished get out[i] = 255. Returns how many pixels finished. A job that
// lanes_cover refuses is computed by compute_pixel, one pixel after another.
int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats);
int lanes_compute(const RenderJob& job, const PixelPos* px, int n, ComplexValue c0, unsigned char* out,
                  const std::atomic<bool>& abort, LaneStats* stats, const LaneTuning& tuning);

// The name of the unit in use ("AVX2", "SSE4", ...: the Highway target
// picked for this CPU), "none" where that target has no lanes.
const char* lane_unit();

// The formula number of a job (-1 for none).
int job_formula(const RenderJob& job);
