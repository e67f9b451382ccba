// Runs single points through the renderer's per-pixel path (compute_pixel),
// so a test sees what a render would: the set-up of z and c by mode, the
// formula, and the c handed back to the program-wide state.
#pragma once

#include <complex>

#include "engine/job.h"

enum class Mode { Plane, Julia, JuliaCarried };

struct PixelRun {
  Orbit o;
  int colour = 0;
  ComplexValue c_after{0, 0};  // the program-wide c after the pixel
};

struct PixelSetup {
  int formula = 1;
  Mode mode = Mode::Plane;
  ComplexValue julia{0, 0};    // CRMID_JUL, CIMID_JUL
  ComplexValue carried{0, 0};  // program-wide c before the pixel
  int maxit = 256;
  int bailout = 4;
  int bInvert = 0;
};

inline RenderJob point_job(const PixelSetup& s, ComplexValue p) {
  RenderJob job;
  job.op.maxit = effective_maxit(s.maxit);
  job.op.bailout = s.bailout;
  job.op.jul = s.mode == Mode::Plane ? 0 : 1;
  job.op.jul_save = s.mode == Mode::JuliaCarried ? 1 : 0;
  job.fn = formula_function(s.formula, false);
  job.minx = p.re;
  job.miny = p.im;
  job.bInvert = s.bInvert;
  job.julia = s.julia;
  return job;
}

inline PixelRun run_pixel(const PixelSetup& s, ComplexValue p) {
  const RenderJob job = point_job(s, p);
  PixelRun r;
  r.c_after = s.carried;
  r.colour = compute_pixel(job, r.o, 0, 0, r.c_after);
  return r;
}

using cld = std::complex<long double>;
inline cld to_cld(ComplexValue v) { return {v.re, v.im}; }
