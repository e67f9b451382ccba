// The two loop shapes shared by the formulas, with the counting rules:
// n_color is incremented on every pass, also on the one that leaves.
#pragma once

#include "filters/filters.h"
#include "formulas/orbit.h"

// Escape loop: runs while sum_sqrs_z() < bailout. The hook comes after the
// step (formula 01 has its own loop with the hook before the step).
template <bool Filtered, class Step>
inline void escape_loop(Orbit& o, const OrbitParams& p, Step step) {
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  for (;;) {
    const int k = o.n_color;
    o.n_color = k + 1;
    if (!(k < maxit)) break;
    if (!(o.sum_sqrs_z() < bail)) break;
    step(o);
    if constexpr (Filtered) Do_Filter(o, p);
  }
}

// Convergence loop: runs while minsize < d < maxsize. The step computes the
// new z and stores the step (z3 or zd) and d itself.
template <bool Filtered, class Step>
inline void convergence_loop(Orbit& o, const OrbitParams& p, Step step) {
  const int maxit = p.maxit;
  const double minsize = p.minsize, maxsize = p.maxsize;
  for (;;) {
    const int k = o.n_color;
    o.n_color = k + 1;
    if (!(k < maxit)) break;
    if (!(minsize < o.d && o.d < maxsize)) break;
    step(o);
    if constexpr (Filtered) Do_Filter(o, p);
  }
}
