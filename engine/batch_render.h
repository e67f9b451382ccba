// The complete picture of a state, as kelvo-render draws it: every pixel
// once, in plain row order on the engine's workers (render_rows), which
// gives the bytes the explorer's complete render gives, and the shared
// state left as that render leaves it.
#pragma once

#include <functional>

#include "engine/engine.h"

struct BatchConfig {
  int threads = 1;
  WorkerPool* pool = nullptr;  // set: render on it (threads is then ignored)
  // Vector lanes where they cover the job.
  bool vector = true;
  // Exact cycle detection in the lanes: an orbit whose z repeats exactly
  // can never escape, so the pixel is known to run to maxit.
  bool cycle_check = true;
  // For tests: worker threads from this number on fail to start, as when
  // the system refuses them (only for the render's own pool).
  int refuse_threads_from = 1 << 30;
  // For tests: this worker's task fails as when its memory runs out.
  int fail_worker = -1;
  // Called now and then on the calling thread with the share of rows done.
  std::function<void(double)> on_progress;
};

// What the render did, for tests and figures.
struct BatchReport {
  bool lanes = false;        // the vector path drew the picture
  bool sequential = false;   // the picture depended on pixel order: redone in pass order
  long long pixels = 0;
  long long repeats = 0;     // pixels cut short by the cycle check
  int threads_wanted = 0;
  int threads_started = 0;   // workers the system let start; 0: the calling thread rendered
  bool out_of_memory = false;  // a worker ran out of memory: the picture is unfinished
  // The view's reference orbit never agreed with itself at two precisions
  // up to the cap: nothing was drawn.
  bool untrusted = false;
  // Verified counts (perturbed views with s.deep_verified): whether they
  // applied, the pixels counted again in MPFR and those left uncertain.
  bool verified = false;
  long long recomputed = 0, uncertain = 0;
};

// Renders the complete picture of s (maxcol x maxrow, as box_coordinates
// left them) into r and leaves s as the explorer's complete render does:
// `c` as after the last pixel of the pass order, jul_save = jul, and the
// render constants (deltax, deltay, num_pixls, ...). Pixels outside the
// raster are neither computed nor written.
BatchReport render_batch(FractalState& s, const Raster& r, const BatchConfig& cfg);

// The pixel that a complete render computes last: the last one of the last
// pass (kr, kc) that holds any pixel of cols x rows. False when there is none.
bool last_pixel_in_pass_order(int cols, int rows, int& col, int& row);
