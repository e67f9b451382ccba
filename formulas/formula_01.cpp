// Formula 01, the quadratic map z = z*z + c, in the escape loop. The hook
// sees z before the step, so it never sees the value that escapes.
#include "filters/filters.h"
#include "formulas/formula_impl.h"

namespace {

template <bool Filtered>
void quadratic(Orbit& o, const OrbitParams& p) {
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const double cr = o.c.re, ci = o.c.im;
  int n = o.n_color;
  if constexpr (!Filtered) {
    // Locals keep the orbit in registers; the record is written back once.
    double zr = o.z.re, zi = o.z.im;
    for (;;) {
      const int k = n;
      n = k + 1;
      if (!(k < maxit)) break;
      if (!(zr * zr + zi * zi < bail)) break;
      const double nr = zr * zr - zi * zi + cr;
      const double ni = zi * zr + zi * zr + ci;
      zr = nr;
      zi = ni;
    }
    o.z = {zr, zi};
    o.n_color = n;
  } else {
    for (;;) {
      const int k = o.n_color;
      o.n_color = k + 1;
      if (!(k < maxit)) break;
      if (!(o.sum_sqrs_z() < bail)) break;
      Do_Filter(o, p);
      const double zr = o.z.re, zi = o.z.im;
      o.z = {zr * zr - zi * zi + cr, zi * zr + zi * zr + ci};
    }
  }
}

}  // namespace

KELVO_DEFINE_FORMULA(01, quadratic)
