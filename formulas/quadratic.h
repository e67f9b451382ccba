// Formula 01's loop, the quadratic map z = z*z + c in the escape loop, with
// the per-iteration hook as a parameter: the formula passes Do_Filter, a
// test can pass a recorder. The hook sees z before the step, so it never
// sees the value that escapes.
#pragma once

#include "orbit/orbit.h"

template <class Hook>
inline void quadratic_loop(Orbit& o, const OrbitParams& p, Hook&& hook) {
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const double cr = o.c.re, ci = o.c.im;
  int lim = next_checkpoint(o.n_color, maxit);
  for (;;) {
    const int k = o.n_color;
    o.n_color = k + 1;
    if (!(k < lim)) {
      if (!(k < maxit)) break;
      if (abort_requested(p)) {
        o.aborted = true;
        return;
      }
      lim = next_checkpoint(k, maxit);
    }
    if (!(o.sum_sqrs_z() < bail)) break;
    hook(o, p);
    const double zr = o.z.re, zi = o.z.im;
    o.z = {zr * zr - zi * zi + cr, zi * zr + zi * zr + ci};
  }
}
