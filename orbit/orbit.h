// The per-pixel orbit record and the per-render constants that formulas and
// filters work on. The renderer owns one Orbit per worker and hands it to the
// formula and the filter by reference.
#pragma once

#include <atomic>

#include "orbit/complex.h"

// Constant for a whole render.
struct OrbitParams {
  int maxit = 256;  // already capped by effective_maxit()
  int bailout = 4;
  int filter = 0;
  int jul = 0;
  int jul_save = 0;
  int m_lower = 32;
  int m_upper = 96;
  double minsize = 1e-20;
  double maxsize = 1e20;
  double dStrands = 0.1;
  double dFactor = 1.0;
  double dFactor_2 = 1.0;
  // Set by the engine to stop a render: the loops look at it every
  // kAbortStride passes and leave the orbit marked `aborted`.
  const std::atomic<bool>* abort = nullptr;
};

struct Orbit {
  // Orbit and formula side variables.
  ComplexValue z{0, 0};
  ComplexValue c{0, 0};
  ComplexValue z1{0, 0}, z2{0, 0}, z3{0, 0}, z4{0, 0}, z5{0, 0}, z8{0, 0}, z12{0, 0}, zd{0, 0};
  ComplexValue c1{0, 0};
  double d = 0;

  int n_color = 2;
  bool aborted = false;  // the loop stopped on the abort flag: the pixel has no colour

  // Filter accumulators (reset per pixel by the renderer).
  int n_color_x = 0, n_color_y = 0, n_color_z = 0, n_color_z1 = 0;
  double ssq1 = 0, xdif = 0, ydif = 0, zdif = 0;
  double dt = 0;
  double xavg = 0, yavg = 0, zavg = 0, xtot = 0, ytot = 0, ztot = 0;
  double d_color_x = 0, d_color_y = 0, d_color_z = 0;
  double xsav = 0, ysav = 0, zsav = 0, zsav1 = 0;
  double dzx = 0, dzy = 0, dif_test = 0.001;

  // Band limits derived from c before the first iteration.
  double limit = 0;
  double dStrands_HI = 0, dStrands_LO = 0;
  double dStrands_HI_cx = 0, dStrands_HI_cy = 0;
  double dStrands_LO_cx = 0, dStrands_LO_cy = 0;

  double sum_sqrs_z() const { return sum_sqrs(z); }
  double sum_sqrs_z1() const { return sum_sqrs(z1); }
  double sum_sqrs_z3() const { return sum_sqrs(z3); }
  double sum_sqrs_zd() const { return sum_sqrs(zd); }
};

// n_color reaches maxit + 1; capping the limit one below INT_MAX keeps the
// counter from overflowing for any maxit the user can set.
constexpr int kMaxitCap = 2147483647 - 1;
inline int effective_maxit(int maxit) { return maxit < kMaxitCap ? maxit : kMaxitCap; }

// Passes a loop makes between looks at the abort flag: a few microseconds
// of work, so a stop is seen at once, while the hot loop keeps one count
// test per pass (the count limit is cut into stretches of this length).
constexpr int kAbortStride = 4096;

// The end of the next stretch of passes from count n: at most maxit.
inline int next_checkpoint(int n, int maxit) {
  return static_cast<long long>(maxit) - n > kAbortStride ? n + kAbortStride : maxit;
}

inline bool abort_requested(const OrbitParams& p) {
  return p.abort != nullptr && p.abort->load(std::memory_order_relaxed);
}
