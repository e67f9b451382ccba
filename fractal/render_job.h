// One pixel of a render, independent of any display and of any thread: the
// job fixed when the render starts, the pixel's start-up, its formula and
// filter, and the colour index of its final count. The engine (engine/job.h)
// builds jobs with their deep part and drives the passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

#include "filters/filters.h"
#include "formulas/formulas.h"
#include "fractal/fractal_state.h"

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
  // Set by the engine for a view past double precision: the pixels go to
  // the deep renderer through deep_pixel (as compute_pixel gives them; -1
  // when the render's abort flag stopped one), fn is null.
  std::shared_ptr<DeepRun> deep;
  int (*deep_pixel)(const RenderJob& job, Orbit& o, int col, int row) = nullptr;
};

// The job of the state's view in doubles, from its maxcol/maxrow and
// parameters; the deep part is the engine's to attach. A single column (or
// row) lies on minx (miny): its step is 0, not x/0.
RenderJob make_double_job(const FractalState& s);

// Steps of a render before its passes, for the job of this state: the plane
// steps, the per-render constants, the pixel counters.
void start_render(FractalState& s, const RenderJob& job);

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

// Sets up the pixel (col, row): its point, its constant (the carried `c` is
// read only in Julia frames with jul_save set), the inversion, n_color = 2
// and the accumulators.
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
    const int v = job.deep_pixel(job, o, col, row);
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
