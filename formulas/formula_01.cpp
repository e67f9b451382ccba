// Formula 01, the quadratic map z = z*z + c, in the escape loop.
#include "filters/filters.h"
#include "formulas/formula_impl.h"
#include "formulas/quadratic.h"

namespace {

template <bool Filtered>
void quadratic(Orbit& o, const OrbitParams& p) {
  if constexpr (Filtered) {
    quadratic_loop(o, p, Do_Filter);
  } else {
    // Locals keep the orbit in registers; the record is written back once.
    const double bail = static_cast<double>(p.bailout);
    const int maxit = p.maxit;
    const double cr = o.c.re, ci = o.c.im;
    int n = o.n_color;
    double zr = o.z.re, zi = o.z.im;
    int lim = next_checkpoint(n, maxit);
    for (;;) {
      const int k = n;
      n = k + 1;
      if (!(k < lim)) {
        if (!(k < maxit)) break;
        if (abort_requested(p)) {
          o.aborted = true;
          break;
        }
        lim = next_checkpoint(k, maxit);
      }
      if (!(zr * zr + zi * zi < bail)) break;
      const double nr = zr * zr - zi * zi + cr;
      const double ni = zi * zr + zi * zr + ci;
      zr = nr;
      zi = ni;
    }
    o.z = {zr, zi};
    o.n_color = n;
  }
}

}  // namespace

KELVO_DEFINE_FORMULA(01, quadratic)
