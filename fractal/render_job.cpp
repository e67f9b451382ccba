/*
 * Copies the state's view and parameters into a job that later state changes don't touch, then
 * resets the state's progress fields from that job.
 */
#include "fractal/render_job.h"

RenderJob make_double_job(const FractalState& s) {
  RenderJob job;
  OrbitParams& p = job.op;
  p.maxit = effective_maxit(s.maxit);
  p.bailout = s.bailout;
  p.filter = s.filter;
  p.jul = s.jul;
  p.jul_save = s.jul_save;
  p.m_lower = s.m_lower;
  p.m_upper = s.m_upper;
  p.minsize = 1e-20;
  p.maxsize = 1e20;
  p.dStrands = s.dStrands;
  p.dFactor = s.dFactor;
  p.dFactor_2 = s.dFactor_2;
  job.filtered = s.filter != 0;
  job.fn = formula_function(s.formula, job.filtered);
  job.minx = s.minx;
  job.miny = s.miny;
  // Dividing by maxcol - 1 puts the last column on maxx: -2 to 2 over 5 columns steps by 1.
  job.deltax = s.maxcol > 1 ? (s.maxx - s.minx) / (s.maxcol - 1) : 0.0;
  job.deltay = s.maxrow > 1 ? (s.maxy - s.miny) / (s.maxrow - 1) : 0.0;
  job.bInvert = s.bInvert;
  job.julia = ComplexValue{s.CRMID_JUL, s.CIMID_JUL};
  job.maxcol = s.maxcol;
  job.maxrow = s.maxrow;
  return job;
}

void start_render(FractalState& s, const RenderJob& job) {
  s.deltax = job.deltax;
  s.deltay = job.deltay;
  s.maxsize = 1e20;
  s.minsize = 1e-20;
  s.dif_test = 0.001;
  s.num_pixls = 0;
  // Widened before multiplying, since 50000 x 50000 overflows a 32-bit int.
  s.max_pixls = static_cast<double>(static_cast<long long>(s.maxrow) * s.maxcol);
}
