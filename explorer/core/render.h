// The per-pixel set-up, colouring and the interlaced pass scheme of a render,
// independent of any display. The explorer's renderer drives run_passes with
// a host that refreshes the screen and polls the input; the batch renderer
// calls compute_pixel from several workers; tools and tests render complete
// pictures with render_complete.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

#include "explorer/core/fractal_state.h"
#include "filters/filters.h"
#include "formulas/formulas.h"

struct DeepRun;

// Everything a pixel needs, fixed when the render starts.
struct RenderJob {
  OrbitParams op;
  FormulaFn fn = nullptr;  // nullptr: formula number outside the table
  bool filtered = false;
  double minx = 0, miny = 0, deltax = 0, deltay = 0;
  int bInvert = 0;
  ComplexValue julia{0, 0};
  int maxcol = 0, maxrow = 0;  // the pixel grid of the whole picture
  // Set for a view past double precision (engine/deep/deep_attach.h): the
  // pixels go to the deep renderer, fn is null.
  std::shared_ptr<DeepRun> deep;
};

// The pixel of a job with a deep part, as compute_pixel gives it; -1 when
// the render's abort flag stopped it.
int deep_pixel(const RenderJob& job, Orbit& o, int col, int row);

// Builds the job from the state's view, maxcol/maxrow and parameters. A
// single column (or row) lies on minx (miny): its step is 0, not x/0.
RenderJob make_render_job(const FractalState& s);

// Steps of a render before its passes: the plane steps, the per-render
// constants, the pixel counters; returns the job for this state.
RenderJob prepare_render(FractalState& s);

// The colour index of a final count: a triangle wave of period 512 over
// n_color, 0 kept only for the background mark (n_color_z < 0), 255 never.
inline int fold_colour(int n_color, int n_color_z) {
  int v = n_color;
  if ((v & 511) > 255) v ^= 255;
  v &= 255;
  if (v == 0 && n_color_z >= 0) v = 1;
  if (v > 254) v = 254;
  return v;
}

// Resets the accumulators and derives the band limits from o.c.
inline void reset_filter_state(Orbit& o, const OrbitParams& p) {
  const double start = static_cast<double>(p.bailout - 1LL);
  o.n_color_x = o.n_color_y = o.n_color_z = o.n_color_z1 = 0;
  o.ssq1 = o.xdif = o.ydif = o.zdif = start;
  o.dt = 0;
  o.xavg = o.yavg = o.zavg = o.xtot = o.ytot = o.ztot = 0;
  o.d_color_x = o.d_color_y = o.d_color_z = 0;
  o.xsav = o.ysav = o.zsav = o.zsav1 = 0;
  o.limit = std::sqrt(o.c.re * o.c.re + o.c.im * o.c.im);
  o.dStrands_HI = o.limit + p.dStrands;
  o.dStrands_LO = o.limit - p.dStrands;
  const double acx = std::fabs(o.c.re), acy = std::fabs(o.c.im);
  o.dStrands_HI_cx = acx + p.dStrands;
  o.dStrands_HI_cy = acy + p.dStrands;
  o.dStrands_LO_cx = acx - p.dStrands;
  o.dStrands_LO_cy = acy - p.dStrands;
}

// Sets up the pixel (col, row): its point, its constant (the carried `c` is
// read only in Julia frames with jul_save set), the inversion, n_color = 2
// and the accumulators.
// The start value and the constant of the pixel (col, row) as start_pixel
// sets them, in locals (the vector lanes set up their pixels with it too).
inline void pixel_start_values(const RenderJob& job, int col, int row, const ComplexValue& carried, ComplexValue& z,
                               ComplexValue& c) {
  const OrbitParams& p = job.op;
  z = ComplexValue{job.minx + col * job.deltax, job.miny + row * job.deltay};
  if (p.jul == 0) {
    c = z;
  } else if (p.jul_save == 0) {
    c = job.julia;
  } else {
    c = carried;
  }
  if (job.bInvert != 0) {
    if (p.jul == 0 || p.jul_save == 0) c = reciprocal(c);
    z = reciprocal(z);
  }
}

inline void start_pixel(const RenderJob& job, Orbit& o, int col, int row, const ComplexValue& c) {
  ComplexValue z, oc;
  pixel_start_values(job, col, row, c, z, oc);
  o.z = z;
  o.c = oc;
  o.n_color = 2;
  o.aborted = false;
  if (job.filtered) {
    reset_filter_state(o, job.op);
  } else {
    o.n_color_z = 0;
  }
}

// Sets up the pixel (col, row), runs the formula and the filter and returns
// its colour index. `c` is the program-wide constant: read in Julia frames
// with jul_save set, and left holding this pixel's (possibly turned) c.
// With job.op.abort set, a pixel whose orbit the flag stopped gives
// kAbortedPixel and leaves `c` alone.
constexpr int kAbortedPixel = -1;
inline int compute_pixel(const RenderJob& job, Orbit& o, int col, int row, ComplexValue& c) {
  if (job.deep) {
    const int v = deep_pixel(job, o, col, row);
    if (v >= 0) c = o.c;
    return v;
  }
  start_pixel(job, o, col, row, c);
  if (job.fn) job.fn(o, job.op);
  if (o.aborted) return kAbortedPixel;
  c = o.c;
  if (job.filtered) Filter_Complete(o, job.op);
  return fold_colour(o.n_color, o.n_color_z);
}

// The part of the bitmap a render may touch: its line pointers and size.
struct Raster {
  unsigned char** line = nullptr;
  int w = 0;
  int h = 0;
};

// Side of the block filled around each pixel of pass (kr, kc).
inline int block_size(int kr, int kc) { return (kr == kc && kr < 3) ? 4 - kr : 1; }

// The 16 interlaced passes over maxcol x maxrow, using the state's progress
// variables. Host::before_pass() runs before each pass; Host::after_pixel()
// after each pixel returns true to stop the render. Pixels outside the
// raster are neither computed nor written.
template <class Host>
void run_passes(FractalState& s, const RenderJob& job, Orbit& o, const Raster& r, Host& host) {
  const int maxcol = s.maxcol, maxrow = s.maxrow;
  const int wcols = std::min(maxcol, r.w), wrows = std::min(maxrow, r.h);
  for (s.kr = 0; s.kr < 4; s.kr++) {
    for (s.kc = 0; s.kc < 4; s.kc++) {
      host.before_pass();
      const int block = block_size(s.kr, s.kc);
      for (s.row = s.kr; s.row < maxrow; s.row += 4) {
        for (s.col = s.kc; s.col < maxcol; s.col += 4) {
          s.num_pixls += 1;
          if (s.col < wcols && s.row < wrows) {
            const unsigned char v = static_cast<unsigned char>(compute_pixel(job, o, s.col, s.row, s.c));
            if (block == 1) {
              r.line[s.row][s.col] = v;
            } else {
              const int x1 = std::min(s.col + block, wcols), y1 = std::min(s.row + block, wrows);
              for (int y = s.row; y < y1; ++y)
                for (int x = s.col; x < x1; ++x) r.line[y][x] = v;
            }
          }
          if (host.after_pixel()) {
            // Leave the counters as the loops' own increments would.
            s.col += 4;
            s.row += 4;
            s.kc++;
            s.kr++;
            return;
          }
        }
      }
    }
  }
}

// A host that changes nothing: the render runs to completion.
struct NoHost {
  void before_pass() {}
  bool after_pixel() { return false; }
};

// The complete render of s into r with nothing to show or poll:
// prepare_render, then the 16 passes. The closing steps (jul_save = jul) are
// left to the caller.
inline void render_complete(FractalState& s, const Raster& r) {
  const RenderJob job = prepare_render(s);
  Orbit o;
  NoHost host;
  run_passes(s, job, o, r, host);
}
